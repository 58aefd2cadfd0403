# Shared fixtures of the single-tree host tests: balanced longitudinal data with subject-level
# covariates, calls of the growth, pruning and prediction routines with R's own allocations, and
# the split-plot F statistics that R's aov() gives for a split. Argument tags are never "n":
# kcall would take it, by partial matching, for its own `name`.

# Balanced data: `ids` subjects (any positive ids), times 1..ntime, rows in shuffled order.
# Covariates (columns 4..6) are constant within a subject: x1 ordered with a distinct value per
# subject, x2 nominal with 3 categories, x3 ordered with 4 levels. The response depends on x1 and
# x2, with a time interaction, so that trees several levels deep grow.
make_data <- function(seed, ids, ntime) {
  set.seed(seed)
  nsubj <- length(ids)
  x1 <- sample(nsubj) / nsubj
  x2 <- sample(rep(c(2, 5, 9), length.out = nsubj))
  x3 <- sample(rep(1:4, length.out = nsubj))
  u <- rnorm(nsubj, sd = 0.5)
  d <- expand.grid(time = seq_len(ntime), s = seq_len(nsubj))
  s <- d$s
  t <- d$time
  y <- u[s] + 0.3 * t + 1.5 * (x1[s] > 0.5) + 0.4 * t * (x1[s] > 0.5) +
    1.0 * (x2[s] == 9) * t / ntime + rnorm(length(s))
  m <- cbind(y, ids[s], t, x1[s], x2[s], x3[s])
  unname(m[sample(nrow(m)), , drop = FALSE])
}

# Beta tables sized for the root of `datamat`, as the R callers build them.
beta_tables <- function(datamat) {
  N <- length(unique(round(datamat[, 2])))
  T <- max(round(datamat[, 3]))
  list(b1 = beta(1 / 2, seq_len(max(N - 2, 1)) / 2),
       b2 = beta((T - 1) / 2, seq_len(max((T - 1) * (N - 2), 1)) / 2))
}

# treegrowth (or threetreestreegrowth, same arguments) through .Fortran; outputs start filled with
# a marker value so that untouched entries are visible.
grow <- function(datamat, vartype, weight = 0.5, maxdepth = 2L, minchild = 1L, minnode = 1L,
                 alpha = 1, rowmult = 1L, tabs = beta_tables(datamat), fill = -7L,
                 routine = "treegrowth") {
  n <- nrow(datamat)
  # Depths the routine refuses get small arrays: it must not write to them at all.
  nnodes <- if (maxdepth >= 1 && maxdepth <= 20) 2^maxdepth - 1 else 1
  r <- kcall(routine,
    weight = as.double(weight), maxdepth = as.integer(maxdepth), minchild = as.integer(minchild),
    minnode = as.integer(minnode), alpha = as.double(alpha), nrow = as.integer(n),
    ncol = as.integer(ncol(datamat)), rowmult = as.integer(rowmult),
    datamat = as.double(datamat), vartype = as.integer(vartype),
    betatab1 = as.double(tabs$b1), betatab2 = as.double(tabs$b2),
    sparetab1 = double(1), sparetab2 = double(1),
    nodemat = matrix(as.integer(fill), n, max(maxdepth, 1)),
    splitstat = rep(as.double(fill), max(nnodes, 1)), rootonly = as.integer(fill),
    treemat = matrix(as.double(fill), max(nnodes, 1), 10), NAOK = TRUE)
  r[c("nodemat", "splitstat", "rootonly", "treemat")]
}

# (fgroup, fint) of R's split-plot analysis of the rows `d` (columns y, id, time) with `side`.
aov_f <- function(d, side) {
  df <- data.frame(y = d[, 1], id = factor(d[, 2]), time = factor(d[, 3]),
                   side = factor(side))
  fit <- summary(aov(y ~ side * time + Error(id), data = df))
  between <- fit[["Error: id"]][[1]]
  within <- fit[["Error: Within"]][[1]]
  rn <- function(tab, name) which(trimws(rownames(tab)) == name)
  c(fgroup = between[rn(between, "side"), "F value"],
    fint = within[rn(within, "side:time"), "F value"])
}

# (fgroup, fint) of the row-wise split-plot analysis of the rows `d` (columns y, id, time) with
# `side`, from its sums in plain R: every row on its own side, each subject against the mean of
# the row's side, T the largest time index and N the number of subjects.
rowwise_f <- function(d, side) {
  y <- d[, 1]; id <- d[, 2]; tm <- round(d[, 3])
  ybar <- mean(y)
  sm <- ave(y, side); tmn <- ave(y, tm); cm <- ave(y, side, tm); subm <- ave(y, id)
  ss_total <- sum((y - ybar)^2); ss_group <- sum((sm - ybar)^2); ss_time <- sum((tmn - ybar)^2)
  ss_int <- sum((cm - sm - tmn + ybar)^2); ss_subj <- sum((subm - sm)^2)
  ss_err <- ss_total - (ss_time + ss_group + ss_int + ss_subj)
  N <- length(unique(id)); T <- max(tm)
  c(fgroup = ss_group / (ss_subj / (N - 2)), fint = (ss_int / (T - 1)) / (ss_err / ((T - 1) * (N - 2))))
}

# Side (0/1) of every value of `x` under split `k` of a covariate of kind `kind` whose sorted
# distinct values are `vals`: ordered splits send the k smallest values left, nominal split k
# sends the category of rank r >= 2 to side bit (r - 2) of k.
split_side <- function(x, vals, kind, k) {
  r <- match(x, vals)
  if (kind == 1) as.integer(r > k) else ifelse(r == 1, 0L, bitwAnd(bitwShiftR(k, r - 2), 1L))
}

# Every candidate of a node's rows in candidate order with R's F pair.
all_candidates <- function(d, vartype) {
  out <- NULL
  for (c in 4:ncol(d)) {
    vals <- sort(unique(d[, c]))
    nv <- length(vals)
    if (nv < 2) next
    kind <- vartype[c - 3]
    nsplit <- if (kind == 1) nv - 1 else 2^(nv - 1) - 1
    for (k in seq_len(nsplit)) {
      f <- aov_f(d, split_side(d[, c], vals, kind, k))
      out <- rbind(out, c(col = c, k = k, f))
    }
  }
  out
}

# gammatreepruning through .Fortran; the output starts filled with -5.
prune <- function(nodemat, splitstat, gamma, prunemode, rootonly = 0L, D = ncol(nodemat)) {
  kcall("gammatreepruning", rootonly = as.integer(rootonly), nrow = nrow(nodemat),
        gamma = as.double(gamma), prunemode = as.integer(prunemode), maxdepth = as.integer(D),
        nodemat = nodemat, splitstat = as.double(splitstat),
        prunednodemat = matrix(-5L, nrow(nodemat), ncol(nodemat)), NAOK = TRUE)$prunednodemat
}

# Root-only matrix of n rows and D levels.
root_only <- function(n, D) {
  m <- matrix(0L, n, D)
  m[, 1] <- 1L
  m
}

# A nodemat with the branches below `cuts` removed, in the order given.
cut_tree <- function(nodemat, cuts) {
  D <- ncol(nodemat)
  for (v in cuts) {
    L <- floor(log2(v)) + 1
    if (L >= D) next
    hit <- nodemat[, L] == v
    nodemat[hit, (L + 1):D] <- 0L
  }
  nodemat
}

# The weakest-link sequence of a tree from its split nodes and their statistics: at each step the
# internal node whose mean statistic over itself and its split descendants is smallest (smaller
# node on ties) loses its branch. Returns the cut nodes and their link values. The mean is a sum
# in node order divided by the count, the order in which the library adds a branch up, so that
# the link values are its own to the last bit and a gamma equal to one meets it exactly.
prune_sequence <- function(splitstat) {
  alive <- which(splitstat > 0)
  cuts <- integer(0)
  vals <- double(0)
  below <- function(v, w) {
    while (w > v) w <- w %/% 2
    w == v
  }
  while (length(alive) > 0) {
    bm <- vapply(alive, function(v) {
      s <- splitstat[alive[vapply(alive, below, TRUE, v = v)]]
      Reduce(`+`, s) / length(s)
    }, double(1))
    j <- which(bm == min(bm))[1]
    v <- alive[j]
    cuts <- c(cuts, v)
    vals <- c(vals, bm[j])
    alive <- alive[!vapply(alive, below, TRUE, v = v)]
  }
  list(cuts = cuts, vals = vals)
}

# treepredict through .Fortran, and the terminal node of every row of a nodemat.
treepredict <- function(datamat, nodemat, ntime, D = ncol(nodemat)) {
  r <- kcall("treepredict", nrow = nrow(datamat), ntime = as.integer(ntime),
             maxdepth = as.integer(D), spare = 0L, nodemat = nodemat, datamat = datamat,
             fitvec = rep(-9, nrow(datamat)), termvec = rep(-9L, nrow(datamat)), NAOK = TRUE)
  list(fit = r$fitvec, term = r$termvec)
}

terminal <- function(nodemat) apply(nodemat, 1, function(r) r[max(which(r > 0))])
