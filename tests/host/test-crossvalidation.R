# Cross-validation of the single tree against a replay in R: the folds drawn from R's own
# generator, every fold tree rebuilt with the registered routines, fold losses and R-squared
# computed here, and the setting that alpha, gamma and cvmode select.

# Balanced data: 24 subjects, 3 time points, subject-level covariates (ordered, nominal, ordered)
# with effects that grow over time.
cv_data <- local({
  nsubj <- 24; T <- 3
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  set.seed(1)
  x1 <- round(runif(nsubj, 0, 10), 2)
  x2 <- sample(1:3, nsubj, replace = TRUE)
  x3 <- round(runif(nsubj, 0, 5), 2)
  eff <- (x1 > 5) + (x2 == 2) + (x3 > 2.5)
  rows <- expand.grid(t = 1:T, id = 1:nsubj)
  y <- rows$t + eff[rows$id] * (0.5 + 0.5 * rows$t) + rnorm(nrow(rows))
  if (!is.null(old)) assign(".Random.seed", old, globalenv())
  m <- cbind(y, rows$id, rows$t, x1[rows$id], x2[rows$id], x3[rows$id])
  dimnames(m) <- NULL
  list(mat = m, nsubj = nsubj, T = T, vartype = c(1L, 2L, 1L),
       b1 = beta(1 / 2, seq_len(nsubj - 2) / 2),
       b2 = beta((T - 1) / 2, seq_len((T - 1) * (nsubj - 2)) / 2))
})

cv_par <- list(maxdepth = 4L, minchild = 2L, minnode = 4L, weight = 0.5)

grow <- function(d, rows, alpha) {
  D <- cv_par$maxdepth; nn <- 2^D - 1; n <- nrow(rows)
  r <- kcall("treegrowth", as.double(cv_par$weight), D, cv_par$minchild, cv_par$minnode,
             as.double(alpha), as.integer(n), ncol(rows), as.integer(d$T), rows, d$vartype,
             d$b1, d$b2, 0, 0, nodemat = matrix(0L, n, D), splitstat = double(nn),
             rootonly = 0L, treemat = matrix(0, nn, 10))
  list(nodemat = r$nodemat, splitstat = r$splitstat, rootonly = r$rootonly,
       treemat = r$treemat, rows = rows)
}

grid_of <- function(tree) {
  D <- cv_par$maxdepth
  kcall("cvtreepruning", tree$rootonly, nrow(tree$nodemat), 1, -1, 1L, D, tree$nodemat,
        tree$splitstat, gammagrid = double(max(2^(D - 1) - 1, 2)))$gammagrid[seq_len(2^(D - 1) - 1)]
}

prune <- function(tree, gamma) {
  kcall("gammatreepruning", tree$rootonly, nrow(tree$nodemat), as.double(gamma), -1L,
        cv_par$maxdepth, tree$nodemat, tree$splitstat,
        pruned = matrix(0L, nrow(tree$nodemat), cv_par$maxdepth))$pruned
}

# What crossvalidation must return for the given folds, from the registered routines and the
# helpers above; `out` holds the caller's bestgamma and meanr2.
r_crossvalidation <- function(d, subjfold, K, gamma, alpha, cvmode, grid, out) {
  setting <- cv_setting(alpha, gamma, cvmode)
  ncand <- length(grid)
  r2fold <- double(K)
  cvloss <- cvr2 <- matrix(0, K, ncand)
  rowfold <- rep(subjfold, each = d$T)
  for (j in seq_len(K)) {
    train <- d$mat[rowfold != j, , drop = FALSE]
    test <- d$mat[rowfold == j, , drop = FALSE]
    if (setting == "other") next
    tree <- grow(d, train, alpha)
    rt <- split_tables(train, tree, d$vartype, cv_par$maxdepth)
    score_at <- function(nm) fold_scores(train, nm, test, route_rows(rt, nm, test), d$T)
    if (setting == "unpruned") {
      r2fold[j] <- score_at(tree$nodemat)$r2
      out$bestgamma <- -1
    } else if (setting == "pruned") {
      r2fold[j] <- score_at(prune(tree, gamma))$r2
      out$bestgamma <- gamma
    } else {
      links <- grid_of(tree)[-1]
      s <- grid_scores(links[links != 0], function(g)
        score_at(if (is.null(g)) tree$nodemat else prune(tree, g)), grid)
      for (i in seq_len(ncand)) {
        if (is.null(s[[i]])) break
        cvloss[j, i] <- s[[i]]$loss; cvr2[j, i] <- s[[i]]$r2
      }
    }
  }
  if (setting != "tune") {
    out$meanr2 <- Reduce(`+`, r2fold, 0) / K
    return(out)
  }
  L <- apply(cvloss, 2, Reduce, f = `+`, init = 0)
  R <- apply(cvr2, 2, Reduce, f = `+`, init = 0)
  k <- choose_grid(L / (nrow(d$mat) %/% d$T), L > 0 & !is.na(R) & R > 0)
  if (k > 0) { out$bestgamma <- grid[k]; out$meanr2 <- R[k] / K }
  out
}

call_cv <- function(d, K, gamma, alpha, cvmode, grid, out, ntime = d$T, maxdepth = cv_par$maxdepth,
                    ncols = ncol(d$mat)) {
  r <- kcall("crossvalidation", as.double(gamma), as.double(alpha), as.integer(cvmode), d$mat,
             nrow(d$mat), as.integer(ncols), as.integer(K), as.integer(ntime), as.integer(maxdepth),
             d$b1, d$b2, 0, 0, cv_par$minchild, cv_par$minnode, as.double(cv_par$weight),
             d$vartype, as.double(grid), bestgamma = out$bestgamma, meanr2 = out$meanr2, 0L,
             NAOK = TRUE)
  list(bestgamma = r$bestgamma, meanr2 = r$meanr2)
}

full_grid <- grid_of(grow(cv_data, cv_data$mat, 1))
sentinel <- list(bestgamma = 123.5, meanr2 = 456.5)

test_that("a tuning run equals its recomputation from the registered routines", {
  d <- cv_data; K <- 4L
  expect_gte(sum(full_grid > 0), 3)  # the full tree has several links to choose from
  set.seed(77)
  got <- call_cv(d, K, -1, 1, 1L, full_grid, sentinel)
  after <- .Random.seed
  set.seed(77)
  folds <- replay_folds(d$nsubj, K)
  expect_identical(after, .Random.seed)
  want <- r_crossvalidation(d, folds, K, -1, 1, 1L, full_grid, sentinel)
  expect_identical(got, want)
  # Pruning pays here: the choice is a link of the full tree, not the unpruned tree.
  expect_true(got$bestgamma %in% full_grid[-1])
})

test_that("each setting writes its outputs and advances the stream by the fold draw", {
  d <- cv_data; K <- 3L
  g <- full_grid[3]  # a link value of the full tree, so the pruned trees differ
  settings <- list(
    list("unpruned evaluation", -1, 0.05, -1L),
    list("pruned evaluation", g, 1, -1L),
    list("pruned evaluation at gamma 0", 0, 1, -1L),
    list("pruned evaluation at gamma -0.0", -0.0, 1, -1L),
    list("tuning", -1, 1, 1L),
    list("none: alpha 1 with cvmode -1 and negative gamma", -1, 1, -1L),
    list("none: alpha below 1 with gamma 0.5", 0.5, 0.05, -1L),
    list("none: alpha below 1 with gamma -0.0", -0.0, 0.05, -1L),
    list("none: alpha above 1", -1, 1.5, 1L),
    list("none: NaN alpha", -1, NaN, 1L),
    list("none: NaN gamma", NaN, 1, -1L),
    list("none: NaN gamma, alpha below 1", NaN, 0.05, -1L),
    list("none: cvmode 0", -1, 1, 0L),
    list("none: cvmode 2", -1, 1, 2L),
    list("none: cvmode 0, alpha below 1", -1, 0.05, 0L)
  )
  for (s in settings) {
    set.seed(5)
    got <- call_cv(d, K, s[[2]], s[[3]], s[[4]], full_grid, sentinel)
    after <- .Random.seed
    set.seed(5)
    folds <- replay_folds(d$nsubj, K)
    expect_identical(after, .Random.seed, info = s[[1]])
    want <- r_crossvalidation(d, folds, K, s[[2]], s[[3]], s[[4]], full_grid, sentinel)
    expect_identical(got, want, info = s[[1]])
    if (startsWith(s[[1]], "none")) {
      expect_identical(got, list(bestgamma = 123.5, meanr2 = 0), info = s[[1]])
    } else {
      expect_false(identical(got$bestgamma, sentinel$bestgamma), info = s[[1]])
    }
  }
  # gamma -0.0 is the pruned evaluation and hands back its own sign.
  set.seed(5)
  expect_identical(1 / call_cv(d, K, -0.0, 1, -1L, full_grid, sentinel)$bestgamma, -Inf)
})

test_that("more folds than subjects: empty folds make the evaluation NaN and tuning choose nothing", {
  d <- cv_data; K <- d$nsubj + 2L
  set.seed(9)
  got <- call_cv(d, K, -1, 0.05, -1L, full_grid, sentinel)
  after <- .Random.seed
  set.seed(9)
  replay_folds(d$nsubj, K)
  expect_identical(after, .Random.seed)
  expect_identical(got$bestgamma, -1)
  expect_true(is.nan(got$meanr2))
  expect_identical(call_cv(d, K, -1, 1, 1L, full_grid, sentinel), sentinel)
})

test_that("no folds, no time points, an unusable depth or no time column: nothing drawn, nothing written", {
  d <- cv_data
  cases <- list(list("nfold 0", 0L, d$T, cv_par$maxdepth), list("nfold -2", -2L, d$T, 4L),
                list("ntime 0", 3L, 0L, 4L), list("maxdepth 1", 3L, d$T, 1L),
                list("maxdepth 32", 3L, d$T, 32L), list("ncol 2", 3L, d$T, 4L, 2L))
  for (c in cases) {
    set.seed(11)
    before <- .Random.seed
    got <- call_cv(d, c[[2]], -1, 0.05, -1L, full_grid, sentinel, ntime = c[[3]],
                   maxdepth = c[[4]], ncols = if (length(c) > 4) c[[5]] else ncol(d$mat))
    expect_identical(.Random.seed, before, info = c[[1]])
    expect_identical(got, sentinel, info = c[[1]])
  }
})

test_that("a fold whose held-out rows all stop at a nominal split makes the evaluation NaN", {
  # One category per subject: the root splits on it, and no held-out subject's category is among
  # the training rows, so every held-out row stops at the root and no fold has a prediction.
  nsubj <- 12; T <- 3L
  rows <- expand.grid(t = 1:T, id = 1:nsubj)
  y <- rows$t * (1 + 3 * (rows$id > 6)) + 0.01 * sin(seq_len(nrow(rows)))
  d <- list(mat = unname(cbind(y, rows$id, rows$t, rows$id)), nsubj = nsubj, T = T,
            vartype = 2L, b1 = beta(1 / 2, seq_len(nsubj - 2) / 2),
            b2 = beta((T - 1) / 2, seq_len((T - 1) * (nsubj - 2)) / 2))
  expect_identical(grow(d, d$mat, 0.05)$rootonly, 0L)
  set.seed(3)
  got <- call_cv(d, 3L, -1, 0.05, -1L, 0, sentinel)
  set.seed(3)
  expect_identical(got, r_crossvalidation(d, replay_folds(nsubj, 3L), 3L, -1, 0.05, -1L, 0,
                                          sentinel))
  expect_true(is.nan(got$meanr2))
  set.seed(3)
  expect_true(is.nan(call_cv(d, 3L, 0, 1, -1L, 0, sentinel)$meanr2))  # pruned at gamma 0 alike
})
