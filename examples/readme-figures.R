# The figures that README.md quotes outside the benchmarks, each reproduced from data built here
# and printed next to the README's words. The benchmark figures come from bench/ (see "Reading
# the benchmarks" in the README).
# Run: Rscript examples/readme-figures.R build/kelvora.so [section ...]
# Sections: combinedp, cv-stopped, threetreecv-stopped, quadrature, nominal-cost, interrupt,
# conditions, deep-interrupt, allocation, depth-time, r-limits (all of them by default).
# nominal-cost, interrupt, conditions, deep-interrupt, allocation, depth-time and r-limits time
# calls or start child R processes and take about a minute and a half together. Run only when
# named: deep-interrupt-deep (about 2 minutes, up to 14 GB), depth-time-deep (about 7 minutes, up
# to 9 GB) and r-refusal-time (about 40 s, 9 GB).

args <- commandArgs(trailingOnly = TRUE)
so <- normalizePath(if (length(args)) args[[1]] else "build/kelvora.so", mustWork = TRUE)
wanted <- if (length(args) > 1) args[-1] else character(0)
dyn.load(so)
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
here <- if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else
  "examples"
source(file.path(here, "demo-helpers.R"))  # split_tables, route_rows, terminal_nodes, predict_rows

# A section runs when named, or when none is named unless it is `opt_in` (long or many GB).
section <- function(name, title, opt_in = FALSE) {
  run <- name %in% wanted || (!length(wanted) && !opt_in)
  if (run) cat("\n==== ", name, ": ", title, " ", strrep("=", max(3, 80 - nchar(title))), "\n",
               sep = "")
  run
}
# One figure: the README's words, then what this run gives.
figure <- function(readme, value) cat(sprintf("  README: %s\n  here:   %s\n", readme, value))

beta_tables <- function(N, T) {
  list(b1 = beta(1 / 2, seq_len(N - 2) / 2), b2 = beta((T - 1) / 2, seq_len((T - 1) * (N - 2)) / 2))
}

grow <- function(d, vartype, weight, alpha = 0.05, maxdepth = 2L, minchild = 1L, minnode = 1L,
                 routine = "treegrowth", tabs = NULL) {
  N <- length(unique(d[, 2]))
  T <- as.integer(max(d[, 3]))
  if (is.null(tabs)) tabs <- beta_tables(N, T)
  nnodes <- 2L^maxdepth - 1L
  .Fortran(routine, weight = as.double(weight), maxdepth = as.integer(maxdepth),
           minchild = as.integer(minchild), minnode = as.integer(minnode),
           alpha = as.double(alpha), n = nrow(d), ncol = ncol(d), rowmult = T, datamat = d,
           vartype = vartype, betatab1 = tabs$b1, betatab2 = tabs$b2, sparetab1 = 0,
           sparetab2 = 0, nodemat = matrix(0L, nrow(d), maxdepth), splitstat = double(nnodes),
           rootonly = 0L, treemat = matrix(0, nnodes, 10), PACKAGE = "kelvora")
}

# N subjects at T times, every other subject on side 1 of a binary covariate (column 4). The
# noise has no side effect and no side-by-time effect at all (both projected out), so the root
# split's group F grows with group^2 and its interaction F with slope^2.
two_sides <- function(N, T, group, slope, seed) {
  set.seed(seed)
  id <- rep(seq_len(N), each = T)
  time <- rep(seq_len(T), N)
  side <- rep(rep_len(0:1, N), each = T)
  e <- rnorm(N * T) + rep(rnorm(N), each = T)
  subj <- ave(e, id)
  e <- e - ave(subj, side) + mean(subj)       # equal side means
  subj <- ave(e, id)
  e <- e - ave(e - subj, side, time)          # equal side profiles (subject means kept)
  y <- e + group * side + slope * side * (time - (T + 1) / 2)
  d <- cbind(y, id, time, side)
  storage.mode(d) <- "double"
  d
}
# The group and slope that give the root split the group F `fgroup` and interaction F `fint`.
two_sides_at <- function(N, T, fgroup, fint, seed) {
  unit <- grow(two_sides(N, T, 1, 1, seed), 1L, weight = 0.5, alpha = 1)$treemat[1, 6:7]
  two_sides(N, T, sqrt(fgroup / unit[1]), sqrt(fint / unit[2]), seed)
}

## ---- Weight search: the combined p-value bound -------------------------------------------------
if (section("combinedp", "a split refused by the combined p-value bound")) {
  N <- 20; T <- 4
  d <- two_sides_at(N, T, qf(0.65, 1, N - 2, lower.tail = FALSE),
                    qf(0.048, T - 1, (T - 1) * (N - 2), lower.tail = FALSE), seed = 1)
  kept <- grow(d, 1L, weight = -1, alpha = 1)$treemat[1, ]
  pgroup <- grow(d, 1L, weight = 1, alpha = 1)$treemat[1, 9]
  figure("with alpha 0.05 that bound is 0.0975",
         sprintf("1 - (1 - 0.05)^2 = %.4f", 1 - (1 - 0.05)^2))
  figure("a split with p-value 0.048 at weight 0 but a group p-value of 0.65 (combinedp 0.67)",
         sprintf("kept weight %.1f, p-value %.3f, group p-value %.2f, combinedp %.2f",
                 kept[2], kept[9], pgroup, kept[10]))
  figure("is refused",
         sprintf("rootonly %d under the weight search at alpha 0.05 (weight 0 alone: rootonly %d)",
                 grow(d, 1L, weight = -1, alpha = 0.05)$rootonly,
                 grow(d, 1L, weight = 0, alpha = 0.05)$rootonly))
}

## ---- Held-out rows that stop at an internal node -----------------------------------------------
# 80 subjects at 4 times; column 4 a nominal site of 12 categories, six of them held by 3 or 4
# subjects only, column 5 an ordered subject-level covariate whose effect grows with time.
sites_data <- function(seed = 1, N = 80, T = 4) {
  set.seed(seed)
  freq <- c(rep(10, 6), 3, 3, 3, 3, 4, 4)
  site <- sample(rep(seq_along(freq), freq))
  effect <- rnorm(length(freq), 0, 3)
  x <- round(runif(N, 0, 10), 1)
  time <- rep(seq_len(T), N)
  y <- 20 + rep(effect[site], each = T) + 0.4 * rep(x, each = T) * time + rnorm(N * T) +
    rep(rnorm(N), each = T)
  d <- cbind(y, rep(seq_len(N), each = T), time, rep(site, each = T), rep(x, each = T))
  storage.mode(d) <- "double"
  d
}
sites_vartype <- c(2L, 1L)
cv_settings <- list(weight = 0.5, alpha = 0.05, maxdepth = 4L, minchild = 2L, minnode = 4L,
                    nfold = 5L)

# The drivers' fold draw, replayed (replay_folds) as the host tests replay it: subject by subject,
# one uniform per proposed fold until a fold with room is hit.
replay_folds <- local({
  helpers <- new.env()
  sys.source(file.path(here, "..", "tests", "host", "helper-cv.R"), helpers)
  helpers$replay_folds
})
r2 <- function(y, pred) 1 - sum((y - pred)^2) / sum((y - mean(y))^2)

# A fold tree (grown on `train`) applied to `test`: the prediction of every test row (NA for a row
# that stopped at an internal node), whether it stopped, and the mean of the training rows that
# reached its last node at its time index (its own node mean, unless it stopped).
apply_fold_tree <- function(tree, train, test, method) {
  D <- ncol(tree$nodemat)
  fit <- .Fortran(if (method == "singletree") "treepredict" else "threetreestreepredict",
                  n = nrow(train), ntime = as.integer(max(train[, 3])), maxdepth = D,
                  unused4 = 0L, nodemat = tree$nodemat, datamat = train,
                  fitvec = double(nrow(train)), termvec = integer(nrow(train)),
                  PACKAGE = "kelvora")
  testnm <- route_rows(split_tables(tree, train, sites_vartype, method), test, D)
  last <- terminal_nodes(testnm)
  reached <- vapply(seq_len(nrow(test)), function(i) {
    at <- tree$nodemat[, level_of(last[i])] == last[i] & train[, 3] == test[i, 3]
    mean(train[at, 1])
  }, double(1))
  list(pred = predict_rows(fit, train, testnm, test), stopped = !last %in% fit$termvec,
       reached = reached)
}

if (section("cv-stopped", "crossvalidation leaves stopped rows out of SSE")) {
  d <- sites_data()
  N <- length(unique(d[, 2])); T <- 4L; s <- cv_settings
  tabs <- beta_tables(N, T)
  set.seed(11)
  cv <- .Fortran("crossvalidation", gamma = -1, alpha = s$alpha, cvmode = -1L, datamat = d,
                 n = nrow(d), ncol = ncol(d), nfold = s$nfold, ntime = T, maxdepth = s$maxdepth,
                 betatab1 = tabs$b1, betatab2 = tabs$b2, sparetab1 = 0, sparetab2 = 0,
                 minchild = s$minchild, minnode = s$minnode, weight = s$weight,
                 vartype = sites_vartype, gammagrid = 0, bestgamma = 0, meanr2 = 0,
                 unused21 = 0L, PACKAGE = "kelvora")
  # The same folds and fold trees in R: R^2 with the stopped rows left out of SSE (the
  # routine's), and with each predicted by the mean of the node it stopped at.
  set.seed(11)
  fold <- rep(replay_folds(N, s$nfold), each = T)
  left_out <- reached <- numeric(s$nfold)
  nstopped <- 0
  for (j in seq_len(s$nfold)) {
    train <- d[fold != j, ]
    test <- d[fold == j, ]
    tree <- grow(train, sites_vartype, s$weight, s$alpha, s$maxdepth, s$minchild, s$minnode,
                 tabs = tabs)
    a <- apply_fold_tree(tree, train, test, "singletree")
    y <- test[, 1]
    sst <- sum((y - mean(y))^2)
    left_out[j] <- 1 - sum((y - a$pred)[!a$stopped]^2) / sst
    reached[j] <- r2(y, ifelse(a$stopped, a$reached, a$pred))
    nstopped <- nstopped + sum(a$stopped)
  }
  stopifnot(isTRUE(all.equal(mean(left_out), cv$meanr2, tolerance = 1e-10)))
  cat(sprintf("  (%d subjects, %d folds: %d of %d held-out rows stop at an internal node)\n",
              N, s$nfold, nstopped, nrow(d)))
  figure(paste("Such rows raise the R2: ... it is 0.7148, where predicting them by the mean of",
               "the node they stopped at gives 0.6976"),
         sprintf("meanr2 %.4f (the same in R: %.4f), where the node they stopped at gives %.4f",
                 cv$meanr2, mean(left_out), mean(reached)))
}

if (section("threetreecv-stopped", "threetreesthreetreecv predicts stopped rows 0.0")) {
  base <- sites_data()
  N <- length(unique(base[, 2])); T <- 4L; s <- cv_settings
  tabs <- beta_tables(N, T)
  set.seed(24)
  sets <- lapply(1:3, function(b) {
    .Fortran("threetreesbootstrap", n = nrow(base), ndraw = N, ncol = ncol(base),
             datamat = base, ntime = T, bootdatamat = base * 0,
             rowsource = integer(nrow(base)), PACKAGE = "kelvora")$bootdatamat
  })
  set.seed(23)
  cv <- .Fortran("threetreesthreetreecv", gamma = -1, alpha = s$alpha, cvmode = -1L,
                 datamat1 = sets[[1]], datamat2 = sets[[2]], datamat3 = sets[[3]],
                 n = nrow(base), ncol = ncol(base), nfold = s$nfold, ntime = T,
                 maxdepth = s$maxdepth, betatab1 = tabs$b1, betatab2 = tabs$b2, sparetab1 = 0,
                 sparetab2 = 0, minchild = s$minchild, minnode = s$minnode, weight = s$weight,
                 vartype = sites_vartype, gammagrid1 = 0, gammagrid2 = 0, gammagrid3 = 0,
                 bestgamma1 = 0, bestgamma2 = 0, bestgamma3 = 0, meanr2tree1 = 0,
                 meanr2tree2 = 0, meanr2tree3 = 0, meanr2average = 0, userfolds1 = 0L,
                 userfolds2 = 0L, userfolds3 = 0L, spare = 0L, PACKAGE = "kelvora")
  # The same folds and fold trees in R. Every tree predicts the pooled held-out rows of the
  # three data sets, a stopped row 0.0; "without" leaves every stopped row out of the R^2.
  set.seed(23)
  folds <- lapply(1:3, function(k) rep(replay_folds(N, s$nfold), each = T))
  with0 <- without <- matrix(0, s$nfold, 4)
  # Stopped rows of each tree: of its own data set, of the other two.
  own_stops <- other_stops <- integer(3)
  for (j in seq_len(s$nfold)) {
    tests <- lapply(1:3, function(k) sets[[k]][folds[[k]] == j, ])
    pooled <- do.call(rbind, tests)
    block <- rep(1:3, vapply(tests, nrow, integer(1)))
    pred <- stopped <- matrix(0, nrow(pooled), 3)
    for (k in 1:3) {
      train <- sets[[k]][folds[[k]] != j, ]
      tree <- grow(train, sites_vartype, s$weight, s$alpha, s$maxdepth, s$minchild, s$minnode,
                   routine = "threetreestreegrowth", tabs = tabs)
      a <- apply_fold_tree(tree, train, pooled, "threetrees")
      pred[, k] <- ifelse(a$stopped, 0, a$pred)
      stopped[, k] <- a$stopped
      own_stops[k] <- own_stops[k] + sum(a$stopped[block == k])
      other_stops[k] <- other_stops[k] + sum(a$stopped[block != k])
    }
    y <- pooled[, 1]
    for (k in 1:3) {
      own <- block == k
      kept <- own & !stopped[, k]
      with0[j, k] <- r2(y[own], pred[own, k])
      without[j, k] <- r2(y[kept], pred[kept, k])
    }
    avg <- rowMeans(pred)
    kept <- rowSums(stopped) == 0
    with0[j, 4] <- r2(y, avg)
    without[j, 4] <- r2(y[kept], avg[kept])
  }
  routine <- unname(unlist(cv[c("meanr2tree1", "meanr2tree2", "meanr2tree3", "meanr2average")]))
  stopifnot(isTRUE(all.equal(routine, colMeans(with0), tolerance = 1e-10)))
  cat(sprintf(paste0("  (three bootstrap samples of %d subjects, %d folds; every tree routes the",
                     " %d held-out rows of its own sample and the %d of the other two)\n"),
              N, s$nfold, nrow(base), 2 * nrow(base)))
  for (k in 1:3) {
    cat(sprintf(paste("  tree %d: %3d of its own rows and %3d of the others' stop;",
                      "mean fold R2 %7.3f (the same in R), %.3f without them\n"),
                k, own_stops[k], other_stops[k], routine[k], colMeans(without)[k]))
  }
  cat(sprintf(paste("  average: mean fold R2 %7.3f (the same in R), %.3f without the rows any",
                    "tree stops\n"), routine[4], colMeans(without)[4]))
  figure(paste("rows of the other two data sets stop as well, and a few such rows can sink an R2:",
               "one tree's R2 is 0.550 with 4 such rows (one subject's) and 0.796 on the same",
               "folds without them, another's -0.906 with 16 and 0.821 without"),
         paste(vapply(c(2, 1), function(k) {
           sprintf("tree %d: %.3f with %d, %.3f without", k, routine[k], own_stops[k],
                   colMeans(without)[k])
         }, character(1)), collapse = "; "))
}

## ---- Quadrature error of the p-values ----------------------------------------------------------
# The exact tail P(w X1 + (1 - w) X2 > c) of independent F variables, by R's integrate over X1
# (x = u^2 takes the singular F(1, .) density at 0 away).
exact_p <- function(w, fgroup, fint, wf, N, T) {
  d1 <- c(1, N - 2); d2 <- c(T - 1, (T - 1) * (N - 2))
  if (w == 1) return(pf(fgroup, d1[1], d1[2], lower.tail = FALSE))
  if (w == 0) return(pf(fint, d2[1], d2[2], lower.tail = FALSE))
  f <- function(u) {
    x <- u^2
    2 * u * df(x, d1[1], d1[2]) * pf((wf - w * x) / (1 - w), d2[1], d2[2], lower.tail = FALSE)
  }
  integrate(f, 0, sqrt(wf / w), rel.tol = 1e-13, abs.tol = 0, subdivisions = 2000L)$value +
    pf(wf / w, d1[1], d1[2], lower.tail = FALSE)
}

if (section("quadrature", "absolute error of the p-values")) {
  T <- 4
  rows <- NULL
  for (N in c(20, 60)) for (f in c(0.5, 2, 5, 10, 20, 40, 100)) {
    d <- two_sides_at(N, T, f, 0.7 * f, seed = 2)
    for (w in seq(0, 1, by = 0.1)) {
      tm <- grow(d, 1L, weight = w, alpha = 1)$treemat[1, ]
      rows <- rbind(rows, c(N = N, w = w, fgroup = tm[6], p = tm[9],
                            err = tm[9] - exact_p(w, tm[6], tm[7], tm[8], N, T)))
    }
  }
  colnames(rows) <- c("N", "w", "fgroup", "p", "err")
  rows <- as.data.frame(rows)
  branch <- ifelse(rows$w == 1, "weight 1", ifelse(rows$w == 0, "weight 0", "weights 0.1-0.9"))
  cat(sprintf(paste("  (%d p-values: N = 20 and 60 subjects, T = 4, group F from 0.5 to 100,",
                    "every weight)\n"), nrow(rows)))
  largest <- tapply(abs(rows$err), branch, max)
  figure("their absolute error is about 1e-6",
         paste(sprintf("largest |error| at %s: %.1e", names(largest), largest), collapse = "; "))
  small <- rows$p < 1e-5
  figure("P-values below about 1e-5 are quadrature noise",
         sprintf("%d of them below 1e-5, off by %.0f%% of their value at the median",
                 sum(small), 100 * median(abs(rows$err[small]) / rows$p[small])))
  one <- rows[rows$w == 1, ]
  figure("(weight 1) exceeds the exact tail by about 1.2e-7*sqrt(F)",
         sprintf("error / sqrt(F) from %.2e to %.2e, never below the exact tail: %s",
                 min(one$err / sqrt(one$fgroup)), max(one$err / sqrt(one$fgroup)),
                 all(one$err > 0)))
  at100 <- one[which.min(abs(one$fgroup - 100)), ]
  figure("(1.2e-6 at F = 100)", sprintf("%.2e at F = %.1f", at100$err, at100$fgroup))
}

## ---- Cost of a nominal covariate of many categories --------------------------------------------
# 50 subjects at 5 times (250 rows), one nominal covariate of k categories spread over the
# subjects. maxdepth 2 searches the root alone; maxdepth 4 is a whole growth, whose other nodes
# hold fewer categories and cost little beside the root.
nominal_data <- function(k, nsubj = 50) {
  set.seed(k)
  d <- cbind(rnorm(nsubj * 5), rep(seq_len(nsubj), each = 5), rep(1:5, nsubj),
             rep(rep_len(seq_len(k), nsubj), each = 5))
  storage.mode(d) <- "double"
  d
}
seconds <- function(f, reps) {
  median(vapply(seq_len(reps), function(r) system.time(f())[["elapsed"]], double(1)))
}

if (section("nominal-cost", "time of a nominal covariate of k categories on 250 rows")) {
  invisible(grow(nominal_data(12), 2L, weight = 0.5, alpha = 1))  # warm-up
  cat(sprintf("  %3s %10s %12s %12s\n", "k", "partitions", "root node s", "growth s"))
  per <- list()
  for (k in 18:24) {
    d <- nominal_data(k)
    reps <- if (k <= 22) 3 else 1
    node <- seconds(function() grow(d, 2L, weight = 0.5, alpha = 1), reps)
    whole <- seconds(function() grow(d, 2L, weight = 0.5, alpha = 1, maxdepth = 4L), reps)
    per[[as.character(k)]] <- c(node, whole)
    cat(sprintf("  %3d %10.0f %12.3f %12.3f\n", k, 2^(k - 1) - 1, node, whole))
  }
  figure("about 0.15 s per node at k = 20 and 250 rows, doubling with every further category",
         sprintf("%.2f s at k = 20; k = 24 takes %.1fx as long (2^4 = 16)", per[["20"]][1],
                 per[["24"]][1] / per[["20"]][1]))
  figure("about 0.15 s per growth at k = 20 and 2 s at k = 24 on 250 rows",
         sprintf("%.2f s at k = 20, %.1f s at k = 24", per[["20"]][2], per[["24"]][2]))
}

## ---- Ctrl-C during a long call -----------------------------------------------------------------
# A child R process makes two calls of some ten seconds each on a nominal covariate of 26
# categories, a growth and a cross-validation; each gets SIGINT a second in.
if (section("interrupt", "SIGINT during a growth and a cross-validation")) {
  child <- '
args <- commandArgs(TRUE)
dyn.load(args[1])
out <- args[2]
set.seed(26)
d <- cbind(rnorm(250), rep(1:50, each = 5), rep(1:5, 50), rep(rep_len(1:26, 50), each = 5))
tabs <- list(b1 = beta(0.5, (1:48) / 2), b2 = beta(2, (1:192) / 2))
calls <- list(
  treegrowth = function() {
    .Fortran("treegrowth", 0.5, 2L, 1L, 1L, 1, 250L, 4L, 5L, d, 2L, tabs$b1, tabs$b2, 0, 0,
             matrix(0L, 250, 2), double(3), 0L, matrix(0, 3, 10), PACKAGE = "kelvora")
  },
  crossvalidation = function() {
    .Fortran("crossvalidation", -1, 0.05, -1L, d, 250L, 4L, 5L, 5L, 2L, tabs$b1, tabs$b2, 0, 0,
             1L, 1L, 0.5, 2L, 0, 0, 0, 0L, PACKAGE = "kelvora")
  })
writeLines(as.character(Sys.getpid()), paste0(out, ".pid"))
result <- list()
for (name in names(calls)) {
  file.create(paste0(out, ".", name))
  outcome <- tryCatch({ calls[[name]](); "returned" },
                      interrupt = function(e) paste(class(e), collapse = " "))
  result[[name]] <- list(outcome = outcome, ended = Sys.time())
}
saveRDS(result, paste0(out, ".tmp"))  # renamed once whole: the parent reads it by its name
file.rename(paste0(out, ".tmp"), out)
'
  dir <- tempfile("interrupt")
  dir.create(dir)
  script <- file.path(dir, "child.R")
  out <- file.path(dir, "result.rds")
  writeLines(child, script)
  system2(file.path(R.home("bin"), "Rscript"), c(script, so, out), wait = FALSE,
          stdout = FALSE, stderr = FALSE)
  wait_for <- function(path) {
    limit <- Sys.time() + 60
    while (!file.exists(path) && Sys.time() < limit) Sys.sleep(0.02)
    file.exists(path)
  }
  stopifnot(wait_for(paste0(out, ".pid")))
  pid <- as.integer(readLines(paste0(out, ".pid")))
  sent <- list()
  for (name in c("treegrowth", "crossvalidation")) {
    stopifnot(wait_for(paste0(out, ".", name)))
    Sys.sleep(1)
    sent[[name]] <- Sys.time()
    tools::pskill(pid, tools::SIGINT)
  }
  stopifnot(wait_for(out))
  r <- readRDS(out)
  unlink(dir, recursive = TRUE)
  figure(paste("Ctrl-C in R ends growth and cross-validation within a fraction of a second",
               "with R's usual interrupt condition"),
         paste(vapply(names(sent), function(name) {
           sprintf("%s: %s, %.2f s after the signal", name, r[[name]]$outcome,
                   as.numeric(difftime(r[[name]]$ended, sent[[name]], units = "secs")))
         }, character(1)), collapse = "; "))
}

## ---- R's conditions during a long call -------------------------------------------------------
if (section("conditions", "a time limit and a resumed interrupt during a long call")) {
  # 60 subjects at 5 times, one nominal covariate of 25 categories: seconds of growth.
  set.seed(25)
  d <- cbind(rnorm(300), rep(1:60, each = 5), rep(1:5, 60), rep(rep_len(1:25, 60), each = 5))
  tabs <- beta_tables(60, 5)
  long <- function() {
    .Fortran("treegrowth", 0.5, 2L, 1L, 1L, 1, 300L, 4L, 1L, d, 2L, tabs$b1, tabs$b2, 0, 0,
             nodemat = matrix(0L, 300, 2), splitstat = double(3), rootonly = 0L,
             treemat = matrix(0, 3, 10), PACKAGE = "kelvora")[15:18]
  }
  started <- Sys.time()
  caught <- tryCatch({
    setTimeLimit(elapsed = 0.5, transient = TRUE)
    long()
    "returned"
  }, error = function(e) sprintf("%s \"%s\"", class(e)[1], conditionMessage(e)))
  setTimeLimit()
  figure("setTimeLimit()'s error reaches tryCatch(error =) as R raised it",
         sprintf("%s, %.2f s into a call with a limit of 0.5 s", caught,
                 as.numeric(difftime(Sys.time(), started, units = "secs"))))
  uninterrupted <- long()
  signalled <- 0L
  # The whole command in the background: system(wait = FALSE) backgrounds only its last command.
  system(sprintf("(sleep 0.5; kill -INT %d)", Sys.getpid()), wait = FALSE)
  resumed <- withCallingHandlers(long(), interrupt = function(c) {
    signalled <<- signalled + 1L
    invokeRestart("resume")
  })
  Sys.sleep(0.5)
  figure("an interrupt that a calling handler resumes lets the call go on to its usual results",
         sprintf("%d interrupt(s) resumed; results identical to an uninterrupted call: %s",
                 signalled, identical(resumed, uninterrupted)))
}

## ---- Ctrl-C and a time limit at a deep maxdepth ------------------------------------------------
# Calls whose work is that of their 2^D - 1 node slots, on 160 rows (32 subjects at 5 times): the
# pruning sequence of a tree of 31 splits given at depth D, a prediction through a node on level
# D (half the rows end at node 2^D - 1), and the three cross-validation drivers with a fixed gamma
# or tuned. Each runs in child R processes. The first child times the call with maxdepth 0 (every
# routine then returns at once: what remains is R's own making and copying of the arrays), then
# the call with SIGINT 1 s after R's own time; the second, fresh, makes the call its first with
# setTimeLimit(elapsed =) 1 s after R's own time.
deep_child <- '
args <- commandArgs(TRUE)
dyn.load(args[1])
routine <- args[2]; D <- as.integer(args[3]); mode <- args[4]; after <- as.numeric(args[5])
compiler::enableJIT(0)
set.seed(11)
d <- cbind(rnorm(160), rep(1:32, each = 5), rep(1:5, 32), runif(160))
b1 <- beta(0.5, (1:30) / 2); b2 <- beta(2, (1:120) / 2)
grid <- c(0, 0.5, 1, 0)  # read up to its first 0 after entry 1
F <- function(...) .Fortran(..., PACKAGE = "kelvora")
call_of <- switch(routine,
  cvtreepruning = {
    # A full tree of 31 splits on levels 1..5: 31 steps of its pruning sequence, each a walk over
    # every node slot of depth D.
    leaf <- (seq_len(160) - 1L) %% 32L
    nodemat <- matrix(0L, 160, D)
    for (L in 1:6) nodemat[, L] <- as.integer(2^(L - 1) + leaf %/% 2^(6 - L))
    splitstat <- double(2^D - 1)
    splitstat[1:31] <- 1 + 1 / (1:31)
    function(depth) F("cvtreepruning", 0L, 160L, 1, -1, 1L, depth, nodemat, splitstat,
                      double(2^(D - 1) - 1))
  },
  treepredict = {
    deep <- matrix(rep(as.integer(2^(0:(D - 1))), each = 160), 160, D)
    deep[81:160, ] <- rep(as.integer(2^(1:D) - 1), each = 80)
    function(depth) F("treepredict", 160L, 5L, depth, 0L, deep, d, double(160), integer(160))
  },
  crossvalidation = function(depth) {
    set.seed(1)
    F("crossvalidation", 0.5, 1, -1L, d, 160L, 4L, 5L, 5L, depth, b1, b2, 0, 0, 0L, 0L, 0.5, 1L,
      0, -9, -9, 0L)
  },
  threetreesthreetreecv = function(depth) {
    set.seed(1)
    F("threetreesthreetreecv", 0.5, 1, -1L, d, d, d, 160L, 4L, 5L, 5L, depth, b1, b2, 0, 0, 0L,
      0L, 0.5, 1L, 0, 0, 0, -9, -9, -9, -9, -9, -9, -9, 0L, 0L, 0L, 0L)
  },
  threetreesbootcrossvaridation = function(depth) {
    set.seed(1)
    F("threetreesbootcrossvaridation", -1, 1, 1L, d, 160L, 4L, 5L, 5L, depth, b1, b2, 0, 0, 0L,
      0L, 0.5, 1L, grid, -9, integer(160), 0L)
  })
outcome <- function(expr) {
  tryCatch({ expr; "returned" }, error = function(e) paste("error:", conditionMessage(e)),
           interrupt = function(e) "interrupt")
}
if (mode == "limit") {
  started <- proc.time()[[3]]
  setTimeLimit(elapsed = after, transient = TRUE)
  got <- outcome(call_of(D))
  setTimeLimit()
  cat(got, proc.time()[[3]] - started, "\n", sep = "\t")
} else {
  own <- system.time(call_of(0L))[["elapsed"]]
  after <- own + 1
  started <- proc.time()[[3]]
  system(sprintf("(sleep %.2f; kill -INT %d)", after, Sys.getpid()), wait = FALSE)
  got <- outcome(call_of(D))
  took <- proc.time()[[3]] - started
  if (got == "returned") outcome(Sys.sleep(after + 1))
  cat(got, took, own, after, "\n", sep = "\t")
}
'
deep_interrupt <- function(depths) {
  script <- tempfile("deep", fileext = ".R")
  writeLines(deep_child, script)
  on.exit(unlink(script))
  run <- function(...) {
    out <- system2(file.path(R.home("bin"), "Rscript"), c(script, so, ...), stdout = TRUE,
                   stderr = FALSE)
    strsplit(out[length(out)], "\t")[[1]]
  }
  cat(sprintf("  %-30s %3s %10s %22s %22s\n", "call", "D", "R's own s", "Ctrl-C: s after signal",
              "limit: s after limit"))
  worst <- c(signal = 0, limit = 0)
  for (D in depths) {
    # At depth 28 the prediction's node-mean tables, 2 x (2^28 - 1) x 5 doubles, would take 21 GB.
    routines <- c("cvtreepruning", if (D <= 26) "treepredict", "crossvalidation",
                  "threetreesthreetreecv", "threetreesbootcrossvaridation")
    for (routine in routines) {
      s <- run(routine, D, "signal", 0)
      own <- as.numeric(s[3])
      after <- as.numeric(s[4])
      l <- run(routine, D, "limit", after)
      late <- c(signal = as.numeric(s[2]) - after, limit = as.numeric(l[2]) - after)
      ok <- c(s[1] == "interrupt", l[1] == "error: reached elapsed time limit")
      late[!ok] <- Inf  # ran to its end, or ended otherwise: printed below
      worst <- pmax(worst, late)
      cat(sprintf("  %-30s %3d %10.2f %22s %22s\n", routine, D, own,
                  if (ok[1]) sprintf("%.2f", late[["signal"]]) else s[1],
                  if (ok[2]) sprintf("%.2f", late[["limit"]]) else l[1]))
    }
  }
  figure(sprintf("at maxdepth %s, Ctrl-C and setTimeLimit() end every call within a second",
                 paste(depths, collapse = ", ")),
         sprintf("at most %.2f s after the signal, %.2f s after the limit", worst[["signal"]],
                 worst[["limit"]]))
}
if (section("deep-interrupt", "Ctrl-C and a time limit during calls at maxdepth 24")) {
  deep_interrupt(24)
}
if (section("deep-interrupt-deep",
            "the same at maxdepth 26 and 28 (opt-in: minutes, up to 14 GB)", opt_in = TRUE)) {
  deep_interrupt(c(26, 28))
}

## ---- What a depth costs, and a depth the machine cannot give -----------------------------------
if (section("allocation", "what a depth costs, and the error of a depth or request too large")) {
  per_slot <- c(`crossvalidation unpruned` = 8, `crossvalidation pruned or tuned` = 33,
                `threetreesthreetreecv unpruned` = 24, `threetreesthreetreecv pruned or tuned` = 49,
                `threetreesbootcrossvaridation tuned` = 33,
                `threetreesbootcrossvaridation growing without tuning (cvmode 0)` = 8,
                `pruning sequence, pruning at gamma` = 25)
  depths <- c(20, 24, 26, 28, 29, 30, 31)
  gb <- outer(per_slot, 2^depths - 1) / 1e9
  dimnames(gb) <- list(names(per_slot), paste0("D=", depths))
  cat("  Work of a call in GB (bytes per node slot x (2^D - 1)):\n")
  print(round(gb, 2))
  # 32 subjects at 5 times, 160 rows: the tuned cross-validation at a depth no machine here gives.
  set.seed(11)
  d <- cbind(rnorm(160), rep(1:32, each = 5), rep(1:5, 32), runif(160))
  tabs <- beta_tables(32, 5)
  cv <- function(D, alpha = 0.05, cvmode = -1L) {
    .Fortran("crossvalidation", -1, alpha, cvmode, d, 160L, 4L, 4L, 5L, as.integer(D), tabs$b1,
             tabs$b2, 0, 0, 0L, 0L, 0.5, 1L, c(0, 0.5, 1, 0), best = -9, r2 = -9, 0L,
             PACKAGE = "kelvora")[c("best", "r2")]
  }
  set.seed(3)
  seed <- .Random.seed
  started <- Sys.time()
  msg <- tryCatch({ cv(30, alpha = 1, cvmode = 1L); "no error" }, error = conditionMessage)
  figure(paste("crossvalidation tuned at maxdepth 30 on 160 rows, no address-space limit:",
               "R's error at once, nothing drawn"),
         sprintf("\"%s\" after %.3f s; .Random.seed unchanged: %s", msg,
                 as.numeric(difftime(Sys.time(), started, units = "secs")),
                 identical(.Random.seed, seed)))
  child <- '
args <- commandArgs(TRUE)
dyn.load(args[1])
set.seed(5)
d <- cbind(rnorm(80), rep(1:20, each = 4), rep(1:4, 20), rep(rep_len(1:3, 20), each = 4))
tabs <- list(b1 = beta(0.5, (1:18) / 2), b2 = beta(1.5, (1:54) / 2))
cv <- function(maxdepth) {
  .Fortran("threetreesthreetreecv", -1, 0.05, -1L, d, d, d, 80L, 4L, 4L, 4L, maxdepth,
           tabs$b1, tabs$b2, 0, 0, 2L, 4L, 0.5, 2L, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
           0L, 0L, 0L, 0L, PACKAGE = "kelvora")
}
msg <- tryCatch({ cv(30L); "no error" }, error = function(e) conditionMessage(e))
# The bootstrap driver growing without tuning (cvmode 0; gammagrid unread) holds 8 bytes a slot.
grown <- tryCatch({
  .Fortran("threetreesbootcrossvaridation", -1, 1, 0L, d, 80L, 4L, 4L, 4L, 31L, tabs$b1, tabs$b2,
           0, 0, 2L, 4L, 0.5, 2L, 0, -9, integer(80), 0L, PACKAGE = "kelvora")
  "no error"
}, error = function(e) conditionMessage(e))
deep <- matrix(as.integer(rep(2^(0:30), each = 2)), 2, 31)
predicted <- tryCatch({
  .Fortran("treepredict", 2L, 2L, 31L, 0L, deep, cbind(c(1, 2), c(1, 1), c(1, 2)), double(2),
           integer(2), PACKAGE = "kelvora")
  "no error"
}, error = function(e) conditionMessage(e))
after <- tryCatch({ cv(4L); "the next call works" }, error = function(e) conditionMessage(e))
cat(msg, "\n", grown, "\n", predicted, "\n", after, "\n", sep = "")
'
  script <- tempfile("allocation", fileext = ".R")
  writeLines(child, script)
  # An address space of 2 GB: the fold trees at maxdepth 30 ask for three split-statistics tables
  # of 2^30 - 1 doubles each; a prediction through node 2^30 on level 31 for node-mean tables of
  # 2^30 nodes x 2 times.
  cmd <- paste("ulimit -v 2097152 && exec", shQuote(file.path(R.home("bin"), "Rscript")),
               shQuote(script), shQuote(so))
  printed <- suppressWarnings(system2("/bin/sh", c("-c", shQuote(cmd)), stdout = TRUE,
                                      stderr = TRUE))
  unlink(script)
  figure(paste("under ulimit -v 2097152: the depth's error (threetreesthreetreecv at 30,",
               "threetreesbootcrossvaridation with cvmode 0 at 31), a prediction's allocation",
               "error, the next call"),
         paste(printed, collapse = " / "))
}

## ---- What a depth costs in time ----------------------------------------------------------------
# The three drivers on 160 rows (32 subjects at 5 times, one subject-level covariate with an
# effect; three such data sets for threetreesthreetreecv) at weight 0.5, minchild 0, 4 folds of 8
# subjects. Fold trees are grown with alpha 1 (0.05 unpruned) and reach level 8 to 10 whatever
# the depth: what grows with the depth is the work on the 2^D - 1 node slots. The tuned calls get
# the full-data trees' grids (grown at depth 16, which they do not reach) up to their first
# padding zero, which is as far as the tuning setting reads, so every time is the call's own.
depth_data <- function(seed) {
  set.seed(seed)
  x <- runif(32)
  d <- cbind(rep(3 * (x > 0.5) + rnorm(32), each = 5) + rnorm(160), rep(1:32, each = 5),
             rep(1:5, 32), rep(x, each = 5))
  storage.mode(d) <- "double"
  d
}
depth_calls <- function() {
  d <- lapply(c(11, 7, 4), depth_data)
  tabs <- beta_tables(32, 5)
  folds <- rep(rep_len(1:4, 32), each = 5)
  grid_of <- function(x, growth, pruning) {
    tree <- grow(x, 1L, weight = 0.5, alpha = 1, maxdepth = 16L, minchild = 1L, minnode = 2L,
                 routine = growth, tabs = tabs)
    stopifnot(all(tree$nodemat[, 16] == 0))
    g <- .Fortran(pruning, tree$rootonly, 160L, 1, -1, 1L, 16L, tree$nodemat, tree$splitstat,
                  grid = double(2^15 - 1), PACKAGE = "kelvora")$grid
    c(g[seq_len(max(which(g != 0), 1))], 0)
  }
  g1 <- grid_of(d[[1]], "treegrowth", "cvtreepruning")
  g3 <- lapply(d, grid_of, "threetreestreegrowth", "threetreescvtreepruning")
  cv <- function(D, gamma, alpha, cvmode) {
    .Fortran("crossvalidation", gamma, alpha, cvmode, d[[1]], 160L, 4L, 4L, 5L, D, tabs$b1,
             tabs$b2, 0, 0, 1L, 2L, 0.5, 1L, if (cvmode == 1L) g1 else 0, best = -9, r2 = -9,
             0L, PACKAGE = "kelvora")[c("best", "r2")]
  }
  three <- function(D, gamma, alpha, cvmode) {
    grids <- if (cvmode == 1L) g3 else list(0, 0, 0)
    .Fortran("threetreesthreetreecv", gamma, alpha, cvmode, d[[1]], d[[2]], d[[3]], 160L, 4L,
             4L, 5L, D, tabs$b1, tabs$b2, 0, 0, 1L, 2L, 0.5, 1L, grids[[1]], grids[[2]],
             grids[[3]], best = -9, -9, -9, -9, -9, -9, r2 = -9, folds, folds, folds, 0L,
             PACKAGE = "kelvora")[c("best", "r2")]
  }
  boot <- function(D, gamma, alpha, cvmode) {
    .Fortran("threetreesbootcrossvaridation", gamma, alpha, cvmode, d[[1]], 160L, 4L, 4L, 5L, D,
             tabs$b1, tabs$b2, 0, 0, 1L, 2L, 0.5, 1L, if (cvmode == 1L) g3[[1]] else 0,
             best = -9, integer(160), 0L, PACKAGE = "kelvora")["best"]
  }
  list(`crossvalidation unpruned` = function(D) cv(D, -1, 0.05, -1L),
       `crossvalidation fixed gamma` = function(D) cv(D, 0.5, 1, -1L),
       `crossvalidation tuned` = function(D) cv(D, -1, 1, 1L),
       `threetreesthreetreecv unpruned` = function(D) three(D, -1, 0.05, -1L),
       `threetreesthreetreecv fixed gamma` = function(D) three(D, 0.5, 1, -1L),
       `threetreesthreetreecv tuned` = function(D) three(D, -1, 1, 1L),
       `threetreesbootcrossvaridation tuned` = function(D) boot(D, -1, 1, 1L),
       `threetreesbootcrossvaridation cvmode 0` = function(D) boot(D, -1, 1, 0L))
}
# Seconds of one call of each driver at each depth (one call each, folds drawn after set.seed(1)),
# the calls named in `only` alone when given; the results must not change with the depth.
depth_times <- function(depths, only = NULL) {
  calls <- depth_calls()
  if (!is.null(only)) calls <- calls[only]
  cat(sprintf("  %-40s %s\n", "seconds of one call at maxdepth",
              paste(sprintf("%8s", paste0("D=", depths)), collapse = "")))
  secs <- matrix(NA_real_, length(calls), length(depths), dimnames = list(names(calls), depths))
  for (name in names(calls)) {
    first <- NULL
    for (D in depths) {
      set.seed(1)
      secs[name, as.character(D)] <- system.time(out <- calls[[name]](as.integer(D)))[["elapsed"]]
      if (is.null(first)) first <- out else stopifnot(identical(out, first))
    }
    cat(sprintf("  %-40s %s   (%s)\n", name,
                paste(sprintf("%8.2f", secs[name, ]), collapse = ""),
                paste(names(first), format(unlist(first), digits = 4), collapse = ", ")))
  }
  invisible(secs)
}

if (section("depth-time", "seconds of the cross-validation drivers on 160 rows by maxdepth")) {
  secs <- depth_times(c(12, 16, 20, 22))
  figure("crossvalidation with a fixed gamma at D = 16, 20, 22",
         paste(sprintf("%.2f s", secs["crossvalidation fixed gamma", c("16", "20", "22")]),
               collapse = ", "))
}
if (section("depth-time-deep", "the same at maxdepth 24, 26 and 28 (opt-in: minutes)",
            opt_in = TRUE)) {
  depth_times(c(24, 26))
  depth_times(28, only = c("crossvalidation unpruned", "crossvalidation fixed gamma"))
}

## ---- What R allows: long vectors and copied arguments ------------------------------------------
# .Fortran refuses an argument of more than 2^31 - 1 elements and hands the routine a copy of
# every argument (the copy comes back as the result), so during a call R holds the caller's
# arrays twice. The arrays whose declared length grows with the depth, per routine:
depth_arrays <- list(
  `treegrowth, threetreestreegrowth` = list(treemat = 10, splitstat = 1),
  `threetreesboottreegrowth` = list(splitstat = 1),
  `cvtreepruning and its two counterparts` = list(splitstat = 1, gammagrid = 1 / 2),
  `gammatreepruning and its two counterparts` = list(splitstat = 1),
  `crossvalidation, threetreesbootcrossvaridation` = list(gammagrid = 1 / 2),
  `threetreesthreetreecv` = list(`gammagrid1..3` = 3 / 2))
# Elements of an array of `per` times the node slots; a multiple of 1/2 stands for that many
# grids of 2^(D-1) - 1 entries, each an argument of its own.
array_length <- function(per, D) if (per %% 1 == 0) per * (2^D - 1) else 2 * per * (2^(D - 1) - 1)
# The longest single argument among them.
longest_argument <- function(per, D) if (per %% 1 == 0) per * (2^D - 1) else 2^(D - 1) - 1
rss_bytes <- function() {
  status <- readLines("/proc/self/status")
  1024 * as.numeric(sub("\\D*(\\d+).*", "\\1", grep("^VmRSS:", status, value = TRUE)))
}

if (section("r-limits", "the deepest depth R can call, and R's copies of the arrays")) {
  depths <- c(24, 26, 27, 28, 30, 31)
  cat(sprintf("  %-46s %-13s %7s   %s\n", "routines", "largest", "deepest",
              "GB R holds (twice the depth's arrays) at D ="))
  cat(sprintf("  %-46s %-13s %7s   %s\n", "", "array", "D", paste(sprintf("%7d", depths),
                                                                   collapse = " ")))
  for (routines in names(depth_arrays)) {
    arrays <- depth_arrays[[routines]]
    largest <- names(which.max(unlist(arrays)))
    callable <- function(D) max(vapply(arrays, longest_argument, 0, D = D)) <= 2^31 - 1
    deepest <- max(Filter(callable, 2:31))
    held <- vapply(depths, function(D) {
      if (!callable(D)) return(NA_real_)
      2 * 8 * sum(vapply(arrays, array_length, 0, D = D)) / 1e9
    }, 0)
    cat(sprintf("  %-46s %-13s %7d   %s\n", routines, largest, deepest,
                paste(sprintf("%7s", ifelse(is.na(held), "refused", sprintf("%.2f", held))),
                      collapse = " ")))
  }
  cat("  (prediction holds no array of node slots: nodemat is n x D; R calls it at every depth)\n")
  # A refused call made cheaply: an ALTREP sequence has its length without its elements.
  D <- 28L
  treemat <- as.double(seq_len((2^D - 1) * 10))
  started <- Sys.time()
  msg <- tryCatch({
    .Fortran("treegrowth", 0.5, D, 0L, 0L, 1, 0L, 4L, 1L, 0, 1L, 0, 0, 0, 0, 0L, 0, 0L, treemat,
             PACKAGE = "kelvora")
    "no error"
  }, error = conditionMessage)
  figure("treegrowth at depth 28 with treemat at its declared (2^28 - 1) x 10 elements",
         sprintf("\"%s\" after %.2f s", msg,
                 as.numeric(difftime(Sys.time(), started, units = "secs"))))
  # The copy: a 1 GiB argument that the routine never reads (sparetab1 of a growth at depth 1,
  # which returns at once).
  invisible(gc())
  before <- rss_bytes()
  made <- system.time(spare <- double(2^27))[["elapsed"]]
  with_spare <- rss_bytes()
  call <- system.time(r <- .Fortran("treegrowth", 0.5, 1L, 0L, 0L, 1, 0L, 4L, 1L, 0, 1L, 0, 0,
                                    spare, 0, 0L, 0, 0L, 0, PACKAGE = "kelvora"))[["elapsed"]]
  after <- rss_bytes()
  figure("R makes the caller's array, then copies it for the call: seconds per GB of each here",
         sprintf("making 1 GiB: %.2f s (%.2f GB more in R); the call that returns at once: %.2f s (%.2f GB more)",
                 made, (with_spare - before) / 1e9, call, (after - with_spare) / 1e9))
  rm(spare, r)
  invisible(gc())
}

if (section("r-refusal-time", "time before a refusal, with an unread array at full length or short (opt-in: 9 GB)",
            opt_in = TRUE)) {
  # crossvalidation's pruned evaluation at depth 30 needs 35 GB of work, which no 24 GB machine
  # gives: the library refuses it before any work. gammagrid, declared 2^29 - 1 entries (4.3 GB),
  # is read only when tuning.
  set.seed(11)
  d <- depth_data(11)
  tabs <- beta_tables(32, 5)
  cv30 <- function(grid) {
    tryCatch({
      .Fortran("crossvalidation", 0.5, 1, -1L, d, 160L, 4L, 4L, 5L, 30L, tabs$b1, tabs$b2, 0, 0,
               1L, 2L, 0.5, 1L, grid, -9, -9, 0L, PACKAGE = "kelvora")
      "no error"
    }, error = conditionMessage)
  }
  invisible(gc())
  made <- system.time(grid <- double(2^29 - 1))[["elapsed"]]
  full <- system.time(msg <- cv30(grid))[["elapsed"]]
  rm(grid)
  invisible(gc())
  short <- system.time(msg_short <- cv30(0))[["elapsed"]]
  figure("crossvalidation with a fixed gamma at depth 30, gammagrid at its 2^29 - 1 entries",
         sprintf("making the grid %.1f s, then the call %.1f s until \"%s\"", made, full, msg))
  figure("the same with gammagrid = 0", sprintf("%.2f s until the same error: %s", short,
                                                identical(sub("than the .*", "", msg),
                                                          sub("than the .*", "", msg_short))))
}
