# A whole analysis on a few hundred small random data sets whose covariates vary within
# subjects (their split-plot error sum of squares can come out negative): growth with fixed
# weights and the weight search, the gamma grid, pruning at every grid value and
# cross-validation. Every call returns; what the outputs promise holds on every data set.

# nsubj subjects at ntime times, a response with subject and time effects, and three covariates
# that change from row to row: x1 (0/1) and x3 (ordered, 11 values), x2 (nominal, 3 values).
random_data <- function(nsubj, ntime) {
  n <- nsubj * ntime
  t <- rep(seq_len(ntime), nsubj)
  y <- rep(rnorm(nsubj, sd = 0.5), each = ntime) + 0.2 * t + rnorm(n)
  cbind(y, rep(seq_len(nsubj), each = ntime), t, rbinom(n, 1, 0.5), sample(1:3, n, TRUE),
        round(runif(n), 1))
}

pipeline_grid <- function(g, D) {
  kcall("cvtreepruning", g$rootonly, nrow(g$nodemat), 1, -1, 1L, as.integer(D), g$nodemat,
        g$splitstat, gammagrid = double(max(2^(D - 1) - 1, 2)))$gammagrid
}

pipeline_cv <- function(d, vartype, tabs, D, ntime, grid, weight, K = 3L) {
  r <- kcall("crossvalidation", -1, 1, 1L, d, nrow(d), ncol(d), K, as.integer(ntime),
             as.integer(D), tabs$b1, tabs$b2, 0, 0, 1L, 1L, as.double(weight), vartype, grid,
             bestgamma = -7, meanr2 = -7, 0L)
  c(r$bestgamma, r$meanr2)
}

# What a grown tree promises: accepted splits carry a positive statistic and a p-value at most
# alpha, every p-value lies in [0, 1], splitstat holds the accepted statistics and 0 elsewhere.
# Returns the broken promises (none: character(0)).
tree_faults <- function(g, alpha) {
  tm <- g$treemat
  split <- tm[, 1] > 0
  c(if (!all(tm[, 9] >= 0 & tm[, 9] <= 1)) "p-value outside [0, 1]",
    if (!all(tm[split, 8] > 0)) "accepted wfstat not positive",
    if (!all(tm[split, 9] <= alpha)) "accepted p-value above alpha",
    if (!identical(g$splitstat[split], tm[split, 8]) || any(g$splitstat[!split] != 0))
      "splitstat differs from the accepted statistics")
}

test_that("random data sets with within-subject covariates run through the whole analysis", {
  set.seed(20240917)
  vartype <- c(1L, 2L, 1L)
  D <- 3L
  faults <- character(0)
  note <- function(k, what, f) if (length(f)) faults <<- c(faults, paste0(k, " ", what, ": ", f))
  splits <- 0
  for (k in 1:200) {
    nsubj <- sample(5:9, 1)
    ntime <- sample(3:5, 1)
    d <- random_data(nsubj, ntime)
    tabs <- beta_tables(d)
    w <- c(0, 0.3, 0.7, 1)[k %% 4 + 1]
    for (weight in c(w, -1)) {
      g <- grow(d, vartype, weight = weight, maxdepth = D, alpha = 0.2, rowmult = 1L,
                tabs = tabs)
      note(k, paste("weight", weight), tree_faults(g, 0.2))
    }
    # Alpha 1 accepts every split whose p-value is below 1: the tree the grid is made from.
    g <- grow(d, vartype, weight = w, maxdepth = D, alpha = 1, rowmult = 1L, tabs = tabs)
    note(k, "alpha 1", tree_faults(g, 1))
    splits <- splits + sum(g$treemat[, 1] > 0)
    grid <- pipeline_grid(g, D)
    steps <- grid[-1][grid[-1] != 0]
    if (!all(steps > 0) || is.unsorted(steps)) note(k, "grid", paste(grid, collapse = " "))
    for (gamma in grid) {
      for (mode in c(-1L, 1L)) {
        p <- prune(g$nodemat, g$splitstat, gamma, mode, rootonly = g$rootonly)
        if (!all(p[, 1] == 1L)) note(k, "pruning", paste(gamma, mode))
      }
    }
    cv <- pipeline_cv(d, vartype, tabs, D, ntime, grid, weight = k %% 2)
    if (!(cv[1] == -7 || cv[1] %in% grid)) note(k, "bestgamma", cv[1])
  }
  expect_identical(faults, character(0))
  expect_gt(splits, 100)  # the data sets do grow trees
})
