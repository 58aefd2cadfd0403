# Cross-validation of three trees against a replay in R: the three data sets' folds drawn from
# R's own generator (or the caller's), every fold tree rebuilt with the registered three-trees
# routines, the pooled held-out rows routed and scored here, and the setting that alpha, gamma
# and cvmode select.

# The R-squared of responses y predicted by p around their own mean, sums in row order.
r2_of <- function(y, p) {
  ybar <- Reduce(`+`, y, 0) / length(y)
  1 - Reduce(`+`, (y - p)^2, 0) / Reduce(`+`, (y - ybar)^2, 0)
}

# Prediction of the pooled rows by one tree: node means of its training rows at the row's
# terminal node and time index, 0 where no training row ends.
pooled_predict <- function(train, nodemat, pooled, pooled_nm) {
  s <- node_sums(train, nodemat, tt$T)
  vapply(seq_len(nrow(pooled)), function(i) {
    e <- last_node(pooled_nm[i, ]); t <- trunc(pooled[i, 3])
    if (sum(s$C[e, ]) > 0) s$S[e, t] / s$C[e, t] else 0
  }, 0)
}

# One fold's three R-squared values and that of the averaged prediction, for trees given by
# their (possibly pruned) training node matrices.
fold_r2 <- function(f, nodemats) {
  p <- lapply(1:3, function(k)
    pooled_predict(f$train[[k]], nodemats[[k]], f$pooled,
                   route_rows(f$tables[[k]], nodemats[[k]], f$pooled)))
  block <- rep(1:3, times = vapply(f$test, nrow, 1L))
  own <- vapply(1:3, function(k) r2_of(f$test[[k]][, 1], p[[k]][block == k]), 0)
  a <- (p[[1]] + p[[2]] + p[[3]]) / 3
  s <- vapply(f$test, function(x) Reduce(`+`, x[, 1], 0), 0)
  ybar <- (s[1] + s[2] + s[3]) / nrow(f$pooled)
  y <- f$pooled[, 1]
  c(own, 1 - Reduce(`+`, (y - a)^2, 0) / Reduce(`+`, (y - ybar)^2, 0))
}

# What threetreesthreetreecv must return for the subjects' folds of each data set; `out` holds
# the caller's values.
r_threetreecv <- function(folds, K, gamma, alpha, cvmode, out) {
  setting <- cv_setting(alpha, gamma, cvmode)
  if (setting == "other") return(list(bestgamma = out$bestgamma, meanr2 = c(0, 0, 0, 0)))
  ncand <- length(tt$grids[[1]])
  cvloss <- lapply(1:3, function(k) matrix(0, K, ncand))
  r2fold <- matrix(0, K, 4)
  fold_of <- function(j) {
    f <- list(train = list(), test = list(), trees = list(), tables = list())
    for (k in 1:3) {
      rowfold <- rep(folds[[k]], each = tt$T)
      f$train[[k]] <- tt$sets[[k]][rowfold != j, , drop = FALSE]
      f$test[[k]] <- tt$sets[[k]][rowfold == j, , drop = FALSE]
    }
    f$pooled <- rbind(f$test[[1]], f$test[[2]], f$test[[3]])
    for (k in 1:3) {
      f$trees[[k]] <- tt_grow(f$train[[k]], alpha)
      f$tables[[k]] <- split_tables(f$train[[k]], f$trees[[k]], tt$vartype, tt$D, "threetrees")
    }
    f
  }
  pruned_at <- function(f, g) lapply(1:3, function(k) tt_prune(f$trees[[k]], g[k]))
  for (j in seq_len(K)) {
    f <- fold_of(j)
    if (setting == "unpruned") {
      r2fold[j, ] <- fold_r2(f, lapply(f$trees, `[[`, "nodemat"))
      out$bestgamma <- c(-1, -1, -1)
    } else if (setting == "pruned") {
      r2fold[j, ] <- fold_r2(f, pruned_at(f, rep(gamma, 3)))
      out$bestgamma <- rep(gamma, 3)
    } else {
      for (k in 1:3) {
        cvloss[[k]][j, ] <- tt_grid_losses(f$train[[k]], f$test[[k]], f$trees[[k]], tt$grids[[k]])
      }
    }
  }
  if (setting == "tune") {
    for (k in 1:3) {
      L <- apply(cvloss[[k]], 2, Reduce, f = `+`, init = 0)
      c <- choose_grid(L / nrow(tt$sets[[k]]), L > 0)
      if (c > 0) out$bestgamma[k] <- tt$grids[[k]][c]
    }
    for (j in seq_len(K)) {
      f <- fold_of(j)
      r2fold[j, ] <- fold_r2(f, pruned_at(f, out$bestgamma))
    }
  }
  list(bestgamma = out$bestgamma, meanr2 = apply(r2fold, 2, Reduce, f = `+`, init = 0) / K)
}

call_tt <- function(K, gamma, alpha, cvmode, out, userfolds = NULL, ntime = fx$T,
                    maxdepth = fx$D, ncols = ncol(fx$sets[[1]]), fx = tt) {
  n <- nrow(fx$sets[[1]])
  uf <- if (is.null(userfolds)) rep(list(integer(n)), 3) else userfolds
  r <- kcall("threetreesthreetreecv", as.double(gamma), as.double(alpha), as.integer(cvmode),
             fx$sets[[1]], fx$sets[[2]], fx$sets[[3]], n, as.integer(ncols), as.integer(K),
             as.integer(ntime), as.integer(maxdepth), fx$tabs$b1, fx$tabs$b2, 0, 0, fx$minchild,
             fx$minnode, fx$weight, fx$vartype, fx$grids[[1]], fx$grids[[2]], fx$grids[[3]],
             bg1 = out$bestgamma[1], bg2 = out$bestgamma[2], bg3 = out$bestgamma[3],
             r1 = out$meanr2[1], r2 = out$meanr2[2], r3 = out$meanr2[3], ra = out$meanr2[4],
             uf[[1]], uf[[2]], uf[[3]], 0L, NAOK = TRUE)
  list(bestgamma = c(r$bg1, r$bg2, r$bg3), meanr2 = c(r$r1, r$r2, r$r3, r$ra))
}

sentinel3 <- list(bestgamma = c(123.5, 124.5, 125.5), meanr2 = c(456.5, 457.5, 458.5, 459.5))

# Balanced caller's folds, one subject-fold vector per data set.
user_folds <- function(K) {
  lapply(1:3, function(k) {
    sizes <- rep(tt$nsubj %/% K, K) + (seq_len(K) <= tt$nsubj %% K)
    sample(rep(seq_len(K), sizes))
  })
}

test_that("each setting writes its outputs, on the replayed or the caller's folds", {
  K <- 4L
  g <- tt$grids[[3]][3]  # a link of full tree 3
  expect_gt(g, 0)
  settings <- list(
    list("unpruned evaluation", -1, 0.05, -1L),
    list("unpruned evaluation: alpha 0.99", -1, 0.99, -1L),
    list("pruned evaluation at a link", g, 1, -1L),
    list("pruned evaluation at 0.5", 0.5, 1, -1L),
    list("pruned evaluation at -0.0", -0.0, 1, -1L),
    list("tune on the caller's folds", -1, 1, 1L),
    list("other: alpha 1, gamma -1, cvmode -1", -1, 1, -1L),
    list("other: alpha 0.05 on the caller's folds", -1, 0.05, 1L),
    list("other: alpha 2", -1, 2, 1L),
    list("other: NaN alpha", -1, NaN, -1L),
    list("other: NaN gamma", NaN, 1, -1L),
    list("other: cvmode 0", -1, 1, 0L),
    list("other: alpha 0.05 with gamma 0.5", 0.5, 0.05, -1L)
  )
  set.seed(3)
  uf <- user_folds(K)
  uf_rows <- lapply(uf, rep, each = tt$T)
  for (s in settings) {
    set.seed(5)
    got <- call_tt(K, s[[2]], s[[3]], s[[4]], sentinel3, userfolds = uf_rows)
    after <- .Random.seed
    set.seed(5)
    # Data set 1's folds are drawn first, then 2's, then 3's; cvmode 1 draws nothing.
    folds <- if (s[[4]] == 1L) uf else lapply(1:3, function(k) replay_folds(tt$nsubj, K))
    expect_identical(after, .Random.seed, info = s[[1]])
    expect_identical(got, r_threetreecv(folds, K, s[[2]], s[[3]], s[[4]], sentinel3),
                     info = s[[1]])
  }
  set.seed(5)
  expect_identical(1 / call_tt(K, -0.0, 1, -1L, sentinel3)$bestgamma, rep(-Inf, 3))
})

test_that("a tune run on the caller's folds leaves the stream alone and chooses a link", {
  K <- 4L
  set.seed(8)
  uf <- user_folds(K)
  before <- .Random.seed
  got <- call_tt(K, -1, 1, 1L, sentinel3, userfolds = lapply(uf, rep, each = tt$T))
  expect_identical(.Random.seed, before)
  expect_identical(got, r_threetreecv(uf, K, -1, 1, 1L, sentinel3))
  expect_true(any(vapply(1:3, function(k) got$bestgamma[k] %in% tt$grids[[k]][-1], TRUE)))
})

test_that("tune: a tree with no eligible grid entry keeps the caller's gamma and is pruned at it", {
  fx <- nogrid_fx; K <- 4L
  set.seed(12)
  uf <- user_folds(K)
  # Tree 2 is then pruned at the value it kept: down to its root at 1e300, not at all at -1.
  # Trees 1 and 3 choose their one entry, gamma 0, whatever tree 2 keeps.
  runs <- lapply(c(1e300, -1), function(kept) {
    call_tt(K, -1, 1, 1L, list(bestgamma = c(123.5, kept, 125.5), meanr2 = sentinel3$meanr2),
            userfolds = lapply(uf, rep, each = fx$T), fx = fx)
  })
  expect_identical(runs[[1]]$bestgamma, c(0, 1e300, 0))
  expect_identical(runs[[2]]$bestgamma, c(0, -1, 0))
  expect_identical(runs[[1]]$meanr2[c(1, 3)], runs[[2]]$meanr2[c(1, 3)])
  d <- fx$sets[[2]]
  expect_equal(runs[[1]]$meanr2[2], mean_fold_r2(d, uf[[2]], fx$T), tolerance = 1e-12)
  expect_equal(runs[[2]]$meanr2[2], mean_fold_r2(d, uf[[2]], fx$T, function(rows) rows[, 4]),
               tolerance = 1e-12)
})

test_that("tune: of equal smallest errors the first grid entry is chosen", {
  fx <- tie_fx; K <- 2L
  expect_true(all(vapply(fx$grids, function(g) g[2] > 0, TRUE)))  # every tree has a link
  set.seed(13)
  uf <- user_folds(K)
  for (k in 1:3) {
    for (j in 1:K) {
      train <- fx$sets[[k]][rep(uf[[k]], each = fx$T) != j, ]
      expect_identical(tt_grow(train, 1, fx)$rootonly, 1L)
    }
  }
  got <- call_tt(K, -1, 1, 1L, sentinel3, userfolds = lapply(uf, rep, each = fx$T), fx = fx)
  expect_identical(got$bestgamma, c(0, 0, 0))
})

test_that("data without covariates give root-only trees in every setting", {
  fx <- tt
  fx$sets <- lapply(tt$sets, function(s) s[, 1:3])
  fx$grids <- tt_grids(fx)
  expect_identical(fx$grids, rep(list(double(7)), 3))
  K <- 4L
  set.seed(14)
  uf <- user_folds(K)
  # Every tree predicts a held-out row by its training rows' mean at the row's time index.
  want_r2 <- function(folds) {
    rowfold <- lapply(folds, rep, each = fx$T)
    avg <- vapply(seq_len(K), function(j) {
      test <- lapply(1:3, function(k) fx$sets[[k]][rowfold[[k]] == j, ])
      pooled <- do.call(rbind, test)
      p <- Reduce(`+`, lapply(1:3, function(k) {
        train <- fx$sets[[k]][rowfold[[k]] != j, ]
        tapply(train[, 1], train[, 3], mean)[as.character(pooled[, 3])]
      })) / 3
      1 - sum((pooled[, 1] - p)^2) / sum((pooled[, 1] - mean(pooled[, 1]))^2)
    }, 0)
    c(vapply(1:3, function(k) mean_fold_r2(fx$sets[[k]], folds[[k]], fx$T), 0), mean(avg))
  }
  settings <- list(list("unpruned", -1, 0.05, -1L, c(-1, -1, -1)),
                   list("pruned", 0.5, 1, -1L, c(0.5, 0.5, 0.5)),
                   list("tune", -1, 1, 1L, c(0, 0, 0)))
  for (s in settings) {
    set.seed(5)
    got <- call_tt(K, s[[2]], s[[3]], s[[4]], sentinel3, userfolds = lapply(uf, rep, each = fx$T),
                   fx = fx)
    set.seed(5)
    folds <- if (s[[4]] == 1L) uf else lapply(1:3, function(k) replay_folds(tt$nsubj, K))
    expect_identical(got$bestgamma, s[[5]], info = s[[1]])
    expect_equal(got$meanr2, want_r2(folds), tolerance = 1e-12, info = s[[1]])
  }
})
