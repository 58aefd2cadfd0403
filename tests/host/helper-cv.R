# Shared by the cross-validation host tests: R's replay of the fold draw, held-out rows routed
# through a fold tree in R from the registered node copy and split description, the fold scores
# by node means, and a fold tree's scores at every value of a gamma grid.

# R's draw of the folds: one runif(1) per proposal, a full fold proposed again.
replay_folds <- function(nsubj, K) {
  sizes <- rep(nsubj %/% K, K)
  extra <- nsubj %% K
  if (extra > 0) sizes[seq_len(extra)] <- sizes[seq_len(extra)] + 1
  room <- sizes
  fold <- integer(nsubj)
  for (s in seq_len(nsubj)) {
    repeat {
      f <- trunc(runif(1) * K) + 1
      if (room[f] >= 1) break
    }
    room[f] <- room[f] - 1
    fold[s] <- f
  }
  fold
}

# The setting that alpha, gamma and cvmode select, by exact comparisons: alpha must be 1 exactly
# to prune or tune, gamma -0.0 is not negative, and a NaN in either selects nothing.
cv_setting <- function(alpha, gamma, cvmode) {
  if (is.na(alpha) || is.na(gamma)) "other"
  else if (alpha < 1 && gamma < 0 && cvmode == -1) "unpruned"
  else if (alpha == 1 && gamma >= 0 && cvmode == -1) "pruned"
  else if (alpha == 1 && gamma < 0 && cvmode == 1) "tune" else "other"
}

# Routing table of every split node of a tree grown on `rows` (its nodemat and treemat), from the
# family's registered node copy and split description: ordered splits send a held-out row right
# when its value is at least the smallest value sent right in growth.
split_tables <- function(rows, tree, vartype, D, family = "") {
  out <- list()
  for (k in which(tree$treemat[, 1] > 0)) {
    L <- as.integer(floor(log2(k)) + 1)
    m <- sum(tree$nodemat[, L] == k)
    node <- matrix(0, m, ncol(rows))
    nd <- if (family == "") {
      kcall("nodedata", rows, nrow(rows), ncol(rows), as.integer(k), L, as.integer(D),
            tree$nodemat, as.integer(m), noderows = node)
    } else {
      kcall("threetreesnodedata", rows, nrow(rows), ncol(rows), as.integer(k), L, tree$nodemat,
            as.integer(m), noderows = node)
    }
    col <- as.integer(tree$treemat[k, 4])
    nv <- length(unique(nd$noderows[, col]))
    sv <- kcall(paste0(family, "splitvec"), nd$noderows, as.integer(m), 0L, 0L, 0L, vartype, 0L,
                col, as.integer(tree$treemat[k, 5]), nv, values = double(nv), sides = integer(nv))
    out[[k]] <- list(col = col, ordered = vartype[col - 3] == 1L, values = sv$values,
                     sides = sv$sides, cut = min(sv$values[sv$sides == 1]))
  }
  out
}

# Held-out rows sent down the splits that the (possibly pruned) training node matrix still has.
route_rows <- function(tables, nodemat, rows) {
  D <- ncol(nodemat)
  split_nodes <- unique(unlist(lapply(seq_len(D - 1), function(L)
    nodemat[nodemat[, L + 1] > 0, L])))
  tm <- matrix(0L, nrow(rows), D)
  tm[, 1] <- 1L
  for (i in seq_len(nrow(rows))) {
    for (L in seq_len(D - 1)) {
      k <- tm[i, L]
      if (k == 0 || !(k %in% split_nodes)) break
      r <- tables[[k]]; x <- rows[i, r$col]
      side <- if (r$ordered) as.integer(x >= r$cut) else r$sides[match(x, r$values)]
      if (is.na(side)) break  # a category the node never saw
      tm[i, L + 1] <- 2L * k + side
    }
  }
  tm
}

last_node <- function(r) { p <- r[r > 0]; p[length(p)] }

# Training response sums and counts by terminal node and time index.
node_sums <- function(train, nodemat, T) {
  nn <- 2^ncol(nodemat) - 1
  S <- C <- matrix(0, nn, T)
  for (i in seq_len(nrow(train))) {
    e <- last_node(nodemat[i, ]); t <- trunc(train[i, 3])
    S[e, t] <- S[e, t] + train[i, 1]; C[e, t] <- C[e, t] + 1
  }
  list(S = S, C = C)
}

# Test loss and predictive R-squared of the single-tree fold scoring: a held-out row is charged
# at its terminal node when that node has training rows at every time.
fold_scores <- function(train, nodemat, test, testnm, T) {
  s <- node_sums(train, nodemat, T)
  E <- s$S * 0
  charged <- FALSE
  for (i in seq_len(nrow(test))) {
    v <- last_node(testnm[i, ]); t <- trunc(test[i, 3])
    if (all(s$C[v, ] > 0)) {
      E[v, t] <- E[v, t] + (test[i, 1] - s$S[v, t] / s$C[v, t])^2
      charged <- TRUE
    }
  }
  sse <- 0
  for (t in seq_len(T)) for (v in seq_len(nrow(E))) sse <- sse + E[v, t]
  y <- test[, 1]
  ybar <- Reduce(`+`, y, 0) / length(y)
  sst <- Reduce(`+`, (y - ybar)^2, 0)
  list(loss = sse, r2 = if (length(y) > 0 && !charged) NaN else 1 - sse / sst)
}

# A fold tree's scores at every grid value: `links` are the fold tree's own link values in
# pruning order, `score_at(g)` scores the tree pruned at link g (NULL: unpruned). Grid value G
# takes the subtree left after removing the links below G; entries after the grid's end are NULL.
grid_scores <- function(links, score_at, grid) {
  stopifnot(!is.unsorted(links, strictly = TRUE))  # no ties: one cut per link value
  seq_scores <- c(list(score_at(NULL)), lapply(links, score_at))
  out <- vector("list", length(grid))
  out[[1]] <- seq_scores[[1]]
  for (i in seq_along(grid)[-1]) {
    if (grid[i] == 0) break
    out[[i]] <- seq_scores[[1 + sum(links < grid[i])]]
  }
  out
}

# The grid index a driver chooses: among the eligible indices with a finite error, the first with
# the smallest one (of equal errors the smaller gamma wins); 0 when none is eligible, and the
# caller's gamma then stays.
choose_grid <- function(err, eligible) {
  best <- 0; k_best <- 0
  for (k in seq_along(err)) {
    if (eligible[k] && is.finite(err[k]) && (k_best == 0 || err[k] < best)) {
      best <- err[k]; k_best <- k
    }
  }
  k_best
}

# Three data sets of the same shape for the three-trees and bootstrap drivers: 24 subjects in
# blocks of 3 time points, covariates ordered, nominal, ordered (vartype 1, 2, 1), the Beta
# tables of their roots, the growth settings, and the gamma grid of each full tree. Built on first
# use, once every helper is loaded.
delayedAssign("tt", local({
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  sets <- lapply(c(21, 22, 23), function(seed) blocked(seed, 1:24, 3))
  if (!is.null(old)) assign(".Random.seed", old, globalenv())
  tt <- list(sets = sets, nsubj = 24L, T = 3L, vartype = c(1L, 2L, 1L),
             tabs = beta_tables(sets[[1]]), D = 4L, minchild = 2L, minnode = 4L, weight = 0.5)
  tt$grids <- tt_grids(tt)
  tt
}))

# The gamma grid of each full tree of a fixture like `tt`.
tt_grids <- function(fx) {
  ncand <- 2^(fx$D - 1) - 1
  lapply(fx$sets, function(s) c(0, tt_links(tt_grow(s, 1, fx), fx), double(ncand))[seq_len(ncand)])
}

# The choice of gamma where the fold errors leave it open.
# Ties: with minchild 7 no fold tree on 12 of the 24 subjects (two folds) can split, so every
# grid value of a full tree (which can split its 24) maps to the same root-only fold tree and
# every grid entry has the same error.
delayedAssign("tie_fx", local({
  fx <- modifyList(tt, list(minchild = 7L))
  fx$grids <- tt_grids(fx)
  fx
}))
# No eligible entry: three data sets of 24 subjects x 3 times with one covariate, for trees of
# depth 2, whose grid has the unpruned tree only. In set 2 the covariate changes within a
# subject: 1 at time 1, 2 at time 3, and at time 2 the subject's group, which shifts its
# response there. Its split leaves each side without a time index, so no held-out row is
# charged and tree 2's one entry has no loss. Sets 1 and 3 have a subject-level covariate.
delayedAssign("nogrid_fx", local({
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  set.seed(31)
  rows <- expand.grid(t = 1:3, id = 1:24)
  t <- rows$t
  x <- runif(24)[rows$id]
  group <- sample(rep(0:1, 12))[rows$id]
  z <- ifelse(t == 1 | (t == 2 & group == 1), 1, 2)
  y <- list(t + 2 * (x > 0.5) + rnorm(72), 2 * t + 1.5 * group * (t == 2) + rnorm(72, sd = 0.5),
            t + (x > 0.3) + rnorm(72))
  if (!is.null(old)) assign(".Random.seed", old, globalenv())
  sets <- lapply(1:3, function(k) unname(cbind(y[[k]], rows$id, t, if (k == 2) z else x)))
  fx <- list(sets = sets, nsubj = 24L, T = 3L, vartype = 1L, tabs = beta_tables(sets[[1]]),
             D = 2L, minchild = 2L, minnode = 4L, weight = 0.5)
  fx$grids <- tt_grids(fx)
  fx
}))

# Mean over the folds of the R-squared of each fold's held-out rows of `d`, predicted by the
# mean response of the training rows that share their time index and their value of `by`.
mean_fold_r2 <- function(d, subjfold, T, by = function(rows) 0) {
  rowfold <- rep(subjfold, each = T)
  mean(vapply(sort(unique(subjfold)), function(j) {
    train <- d[rowfold != j, , drop = FALSE]
    test <- d[rowfold == j, , drop = FALSE]
    cell <- function(rows) paste(by(rows), rows[, 3])
    p <- tapply(train[, 1], cell(train), mean)[cell(test)]
    1 - sum((test[, 1] - p)^2) / sum((test[, 1] - mean(test[, 1]))^2)
  }, 0))
}

# A three-trees tree grown on `rows` with the drivers' settings.
tt_grow <- function(rows, alpha, fx = tt) {
  grow(rows, fx$vartype, weight = fx$weight, maxdepth = fx$D, minchild = fx$minchild,
       minnode = fx$minnode, alpha = alpha, rowmult = fx$T, tabs = fx$tabs,
       routine = "threetreestreegrowth")
}

# Its link values in pruning order (from the registered pruning sequence), and the tree pruned
# at gamma by the threshold rule.
tt_links <- function(tree, fx = tt) {
  g <- kcall("threetreescvtreepruning", tree$rootonly, nrow(tree$nodemat), 1, -1, 1L, fx$D,
             tree$nodemat, tree$splitstat,
             gammagrid = double(max(2^(fx$D - 1) - 1, 2)))$gammagrid[-1]
  g[g != 0]
}
tt_prune <- function(tree, gamma) {
  kcall("threetreesgammatreepruning", tree$rootonly, nrow(tree$nodemat), as.double(gamma), -1L,
        tt$D, tree$nodemat, tree$splitstat,
        pruned = matrix(0L, nrow(tree$nodemat), tt$D))$pruned
}

# Test losses of a three-trees fold tree on `test` at every value of `grid` (0 after its end).
tt_grid_losses <- function(train, test, tree, grid) {
  tables <- split_tables(train, tree, tt$vartype, tt$D, "threetrees")
  s <- grid_scores(tt_links(tree), function(g) {
    nm <- if (is.null(g)) tree$nodemat else tt_prune(tree, g)
    fold_scores(train, nm, test, route_rows(tables, nm, test), tt$T)
  }, grid)
  vapply(s, function(x) if (is.null(x)) 0 else x$loss, 0)
}
