# Cross-validation of the bootstrap design against a replay in R: the folds drawn from R's own
# generator, every fold tree rebuilt with the registered three-trees routines, held-out rows
# routed and fold losses computed here; the evaluation settings return at once.

# What threetreesbootcrossvaridation must choose on the subjects' folds, or `out` when nothing.
r_bootcv <- function(d, grid, folds, K, out) {
  ncand <- length(grid)
  cvloss <- matrix(0, K, ncand)
  rowfold <- rep(folds, each = tt$T)
  for (j in seq_len(K)) {
    train <- d[rowfold != j, , drop = FALSE]
    cvloss[j, ] <- tt_grid_losses(train, d[rowfold == j, , drop = FALSE], tt_grow(train, 1), grid)
  }
  L <- apply(cvloss, 2, Reduce, f = `+`, init = 0)
  k <- choose_grid(L / nrow(d), L > 0)
  if (k > 0) grid[k] else out
}

call_boot <- function(d, grid, K, gamma, alpha, cvmode, bestgamma = 123.5, fx = tt) {
  r <- kcall("threetreesbootcrossvaridation", as.double(gamma), as.double(alpha),
             as.integer(cvmode), d, nrow(d), ncol(d), as.integer(K), fx$T, fx$D, fx$tabs$b1,
             fx$tabs$b2, 0, 0, fx$minchild, fx$minnode, fx$weight, fx$vartype, grid,
             bestgamma = as.double(bestgamma), foldvec = rep(-7L, nrow(d)), 0L, NAOK = TRUE)
  list(bestgamma = r$bestgamma, foldvec = r$foldvec)
}

test_that("the tune setting chooses gamma as its recomputation does and returns the drawn folds", {
  # The three data sets, and one whose response is mostly noise, where pruning pays.
  set.seed(104)
  noisy <- tt$sets[[1]]
  noisy[, 1] <- noisy[, 1] * 0.2 + rnorm(nrow(noisy))
  sets <- c(tt$sets, list(noisy))
  grids <- c(tt$grids, list(c(0, tt_links(tt_grow(noisy, 1)), double(7))[1:7]))
  chosen <- double(4)
  for (k in 1:4) {
    K <- 3L + k
    set.seed(40 + k)
    got <- call_boot(sets[[k]], grids[[k]], K, -1, 1, 1L)
    after <- .Random.seed
    set.seed(40 + k)
    folds <- replay_folds(tt$nsubj, K)
    expect_identical(after, .Random.seed)
    expect_identical(got$foldvec, rep(as.integer(folds), each = tt$T))
    expect_identical(got$bestgamma, r_bootcv(sets[[k]], grids[[k]], folds, K, 123.5))
    chosen[k] <- got$bestgamma
  }
  expect_true(chosen[4] %in% grids[[4]][-1])  # a link, not the unpruned tree
})

test_that("evaluation settings return at once; the others draw their folds and choose nothing", {
  d <- tt$sets[[3]]; grid <- tt$grids[[3]]; K <- 4L
  cases <- list(
    # what, gamma, alpha, cvmode, early return
    list("alpha 0.05", -1, 0.05, 1L, TRUE),
    list("alpha 0.99 with cvmode 0", -1, 0.99, 0L, TRUE),
    list("gamma 0.3", 0.3, 1, 1L, TRUE),
    list("gamma -0.0", -0.0, 1, 1L, TRUE),
    list("cvmode -1", -1, 1, -1L, TRUE),
    list("tune", -1, 1, 1L, FALSE),
    list("alpha 2", -1, 2, 1L, FALSE),
    list("NaN alpha", -1, NaN, 1L, FALSE),
    list("NaN gamma", NaN, 1, 1L, FALSE),
    list("cvmode 0", -1, 1, 0L, FALSE)
  )
  for (c in cases) {
    set.seed(6)
    before <- .Random.seed
    got <- call_boot(d, grid, K, c[[2]], c[[3]], c[[4]])
    after <- .Random.seed
    if (c[[5]]) {
      expect_identical(after, before, info = c[[1]])
      expect_identical(got, list(bestgamma = c[[2]], foldvec = integer(nrow(d))), info = c[[1]])
      next
    }
    set.seed(6)
    folds <- replay_folds(tt$nsubj, K)
    expect_identical(after, .Random.seed, info = c[[1]])
    expect_identical(got$foldvec, rep(as.integer(folds), each = tt$T), info = c[[1]])
    want <- if (c[[1]] == "tune") r_bootcv(d, grid, folds, K, 123.5) else 123.5
    expect_identical(got$bestgamma, want, info = c[[1]])
  }
  set.seed(6)
  expect_identical(1 / call_boot(d, grid, K, -0.0, 1, 1L)$bestgamma, -Inf)
})

test_that("tune: no eligible entry keeps the caller's gamma, equal errors choose the first", {
  # What, fixture, data set, folds, what the caller gets back.
  cases <- list(list("no held-out row charged", nogrid_fx, 2, 4L, 123.5),
                list("every entry's error equal", tie_fx, 1, 2L, 0),
                list("every entry's error equal", tie_fx, 3, 2L, 0))
  for (c in cases) {
    fx <- c[[2]]; d <- fx$sets[[c[[3]]]]; grid <- fx$grids[[c[[3]]]]; K <- c[[4]]
    set.seed(15)
    got <- call_boot(d, grid, K, -1, 1, 1L, fx = fx)
    set.seed(15)
    folds <- replay_folds(fx$nsubj, K)
    expect_identical(got, list(bestgamma = c[[5]], foldvec = rep(as.integer(folds), each = fx$T)),
                     info = c[[1]])
    if (c[[5]] == 0) expect_gt(grid[2], 0)  # a link to choose instead
  }
})

test_that("data without covariates tune to the unpruned tree", {
  d <- tt$sets[[2]][, 1:3]
  set.seed(16)
  got <- call_boot(d, double(7), 4L, -1, 1, 1L)
  set.seed(16)
  folds <- replay_folds(tt$nsubj, 4L)
  expect_identical(got, list(bestgamma = 0, foldvec = rep(as.integer(folds), each = tt$T)))
})
