# Both new cross-validation drivers on many random small data sets (covariates that vary within
# subjects, ties, few subjects, more folds than subjects, every setting): every call returns, the
# stream advances exactly as R's replay of the fold draws says, and each output holds what its
# setting allows.

random_set <- function(nsubj, T, vartype) {
  n <- nsubj * T
  x <- vapply(vartype, function(v) {
    within <- runif(1) < 0.4
    vals <- if (v == 2) sample(1:4, if (within) n else nsubj, replace = TRUE)
            else round(runif(if (within) n else nsubj, 0, 3), 1)
    if (within) vals else rep(vals, each = T)
  }, double(n))
  y <- rnorm(n) + 2 * (x[, 1] > median(x[, 1]))
  unname(cbind(y, rep(seq_len(nsubj), each = T), rep(seq_len(T), nsubj), x))
}

grid_of_set <- function(d, vartype, T, D, tabs) {
  g <- grow(d, vartype, weight = 0.5, maxdepth = D, minchild = 1L, minnode = 1L, alpha = 1,
            rowmult = T, tabs = tabs, routine = "threetreestreegrowth")
  ncand <- 2^(D - 1) - 1
  kcall("threetreescvtreepruning", g$rootonly, nrow(d), 1, -1, 1L, D, g$nodemat, g$splitstat,
        gammagrid = double(max(ncand, 2)))$gammagrid[seq_len(ncand)]
}

test_that("random data sets: every call returns with the outputs its setting allows", {
  set.seed(20240)
  for (r in 1:60) {
    nsubj <- sample(3:10, 1); T <- sample(1:4, 1); D <- sample(2:4, 1)
    K <- sample(seq_len(nsubj + 1), 1)
    vartype <- sample(1:2, sample(1:3, 1), replace = TRUE)
    sets <- lapply(1:3, function(k) random_set(nsubj, T, vartype))
    tabs <- beta_tables(sets[[1]])
    grids <- lapply(sets, grid_of_set, vartype = vartype, T = T, D = D, tabs = tabs)
    gamma <- sample(c(-1, -1, 0.5, -0.0, NaN), 1); alpha <- sample(c(0.05, 1, 1, 1, 2, NaN), 1)
    cvmode <- sample(c(-1L, 1L, 1L, 0L), 1)
    weight <- sample(c(0, 0.3, 1, -1), 1)
    minchild <- sample(0:2, 1); minnode <- sample(0:3, 1)
    info <- sprintf("run %d: %d subjects, T %d, D %d, K %d, gamma %g, alpha %g, cvmode %d",
                    r, nsubj, T, D, K, gamma, alpha, cvmode)
    setting <- cv_setting(alpha, gamma, cvmode)
    sizes <- rep(nsubj %/% K, K) + (seq_len(K) <= nsubj %% K)
    uf <- lapply(1:3, function(k) rep(sample(rep(seq_len(K), sizes)), each = T))
    n <- nsubj * T

    seed <- .Random.seed
    tc <- kcall("threetreesthreetreecv", gamma, alpha, cvmode, sets[[1]], sets[[2]], sets[[3]],
                as.integer(n), ncol(sets[[1]]), as.integer(K), as.integer(T), as.integer(D),
                tabs$b1, tabs$b2, 0, 0, as.integer(minchild), as.integer(minnode), weight,
                vartype, grids[[1]], grids[[2]], grids[[3]], bg1 = 9.5, bg2 = 9.5, bg3 = 9.5,
                r1 = 7.5, r2 = 7.5, r3 = 7.5, ra = 7.5, uf[[1]], uf[[2]], uf[[3]], 0L,
                NAOK = TRUE)
    after <- .Random.seed
    assign(".Random.seed", seed, globalenv())
    if (cvmode != 1L) for (k in 1:3) replay_folds(nsubj, K)
    expect_identical(after, .Random.seed, info = info)
    bg <- c(tc$bg1, tc$bg2, tc$bg3); m <- c(tc$r1, tc$r2, tc$r3, tc$ra)
    if (setting == "other") {
      expect_identical(list(bg, m), list(rep(9.5, 3), double(4)), info = info)
    } else {
      want <- switch(setting, unpruned = rep(-1, 3), pruned = rep(gamma, 3), tune = bg)
      expect_identical(bg, want, info = info)
      if (setting == "tune") {
        expect_true(all(vapply(1:3, function(k) bg[k] %in% c(grids[[k]], 9.5), TRUE)),
                    info = info)
      }
      expect_true(all(is.nan(m) | m <= 1), info = info)
    }

    seed <- .Random.seed
    bc <- kcall("threetreesbootcrossvaridation", gamma, alpha, cvmode, sets[[1]], as.integer(n),
                ncol(sets[[1]]), as.integer(K), as.integer(T), as.integer(D), tabs$b1, tabs$b2,
                0, 0, as.integer(minchild), as.integer(minnode), weight, vartype, grids[[1]],
                bg = 9.5, fv = rep(-7L, n), 0L, NAOK = TRUE)
    after <- .Random.seed
    assign(".Random.seed", seed, globalenv())
    early <- !is.na(alpha) && alpha < 1 || !is.na(gamma) && gamma >= 0 || cvmode == -1L
    if (early) {
      expect_identical(list(bc$bg, bc$fv), list(gamma, integer(n)), info = info)
      expect_identical(after, seed, info = info)
    } else {
      expect_identical(bc$fv, rep(as.integer(replay_folds(nsubj, K)), each = T), info = info)
      expect_identical(after, .Random.seed, info = info)
      expect_true(bc$bg %in% if (setting == "tune") c(grids[[1]], 9.5) else 9.5, info = info)
    }
  }
})
