# threetreestreegrowth: the growth engine with every candidate analysed row by row. On balanced
# data with subject-level covariates it grows treegrowth's tree; where a covariate varies within
# subjects or a side lacks a time index, its F values are the row-wise analysis's.

ids31 <- c(3, 7, 12, 20:36, 100:110)
vt3 <- c(1L, 2L, 1L)

test_that("on balanced subject-level data it grows treegrowth's tree, with aov's root F values", {
  # Nodes of at least 4 subjects: in smaller ones a nominal partition can equal a cut of x1 with
  # the sides swapped, an exact tie that rounding may break either way.
  cases <- list(list(seed = 1, ids = ids31, ntime = 4), list(seed = 3, ids = 1:25, ntime = 3),
                list(seed = 7, ids = seq(5, 150, by = 5), ntime = 5),
                list(seed = 8, ids = 1:60, ntime = 4))
  for (cs in cases) {
    d <- make_data(cs$seed, cs$ids, cs$ntime)
    T <- as.integer(cs$ntime)
    for (w in c(0.5, -1, 0, 1)) {
      a <- grow(d, vt3, weight = w, maxdepth = 4L, minchild = 2L, minnode = 4L, rowmult = T,
                alpha = 0.5)
      b <- grow(d, vt3, weight = w, maxdepth = 4L, minchild = 2L, minnode = 4L, rowmult = T,
                alpha = 0.5, routine = "threetreestreegrowth")
      expect_identical(b$rootonly, a$rootonly)
      expect_identical(b$nodemat, a$nodemat)
      expect_equal(b$splitstat, a$splitstat, tolerance = 1e-9)
      expect_equal(b$treemat[, -9], a$treemat[, -9], tolerance = 1e-9)
      expect_equal(b$treemat[, 9], a$treemat[, 9], tolerance = 1e-7)
      side <- as.integer(b$nodemat[, 2] == 3L)
      expect_equal(b$treemat[1, 6:7], unname(aov_f(d, side)), tolerance = 1e-9)
    }
  }
})

test_that("a covariate varying within subjects gets the row-wise F values at every split", {
  set.seed(11)
  nsubj <- 24; ntime <- 4
  s <- rep(seq_len(nsubj), each = ntime); t <- rep(seq_len(ntime), nsubj)
  x <- round(runif(nsubj * ntime) * 6)
  z <- rep(sample(1:3, nsubj, TRUE), each = ntime)
  y <- rnorm(nsubj)[s] + 0.4 * t + 1.2 * (x > 3) + 0.5 * (z == 2) * t + rnorm(length(s))
  d <- cbind(y, s * 3, t, x, z)
  for (w in c(0.5, -1)) {
    g <- grow(d, c(1L, 2L), weight = w, maxdepth = 4L, minchild = 1L, routine = "threetreestreegrowth")
    split <- which(g$splitstat > 0)
    expect_gt(length(split), 1)
    for (k in split) {
      L <- floor(log2(k)) + 1
      at <- g$nodemat[, L] == k
      side <- as.integer(g$nodemat[at, L + 1] == 2 * k + 1)
      expect_equal(g$treemat[k, 6:7], unname(rowwise_f(d[at, , drop = FALSE], side)),
                   tolerance = 1e-9)
    }
  }
})

test_that("a candidate whose side 0 lacks a time index stays finite and can win", {
  # Subjects 1..6 (x = 0) were seen at times 1 and 2 only, subjects 7..12 (x = 1) at 1..3: the
  # node holds every time index, but side 0 has no row at time 3. The incremental scoring gets
  # NaN for that cell and leaves the root unsplit; the row-wise analysis stays finite.
  set.seed(5)
  s <- c(rep(1:6, each = 2), rep(7:12, each = 3))
  t <- c(rep(1:2, 6), rep(1:3, 6))
  x <- as.double(s > 6)
  d <- cbind(rnorm(12)[s] + 0.5 * t + 2 * x * t + rnorm(length(s), sd = 0.3), s, t, x)
  b <- grow(d, 1L, weight = 0.5, alpha = 0.05, routine = "threetreestreegrowth")
  expect_identical(b$rootonly, 0L)
  expect_identical(b$treemat[1, 4:5], c(4, 1))
  expect_true(all(is.finite(b$treemat[1, 6:9])) && b$treemat[1, 9] < 0.05)
  expect_equal(b$treemat[1, 6:7], unname(rowwise_f(d, x)), tolerance = 1e-9)
  expect_identical(grow(d, 1L, weight = 0.5, alpha = 0.05)$rootonly, 1L)
})

test_that("refused roots and depths outside 2..31 behave as in treegrowth", {
  d <- make_data(2, 1:12, 3)
  one <- d
  one[, 4:6] <- 1
  r <- grow(one, vt3, routine = "threetreestreegrowth", maxdepth = 3L)
  expect_identical(r$rootonly, 1L)
  expect_identical(r$nodemat, root_only(nrow(d), 3))
  expect_true(all(r$splitstat == 0) && all(r$treemat == 0))
  two <- d[d[, 2] <= 2, ]  # two subjects: no analysis
  expect_identical(grow(two, vt3, routine = "threetreestreegrowth")$rootonly, 1L)
  for (D in c(-1L, 0L, 1L, 32L)) {
    r <- grow(d, vt3, maxdepth = D, routine = "threetreestreegrowth")
    expect_true(all(r$nodemat == -7L) && all(r$splitstat == -7) && r$rootonly == -7L)
  }
})
