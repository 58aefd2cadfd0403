# treegrowth against R: the F statistics of every split against aov(), the chosen split against
# a brute-force first maximum over all candidates, p-values against pf(), the tie-breaks, the
# child-size refusal, the weight search, and the nodes that may not be split.

ids31 <- c(3, 7, 12, 20:36, 100:110)
vt3 <- c(1L, 2L, 1L)

test_that("the root split is the first maximum of the candidates' weighted F, with aov's F values", {
  cases <- list(
    list(seed = 1, ids = ids31, ntime = 4, w = 0.5),
    list(seed = 2, ids = 1:15, ntime = 3, w = 0),
    list(seed = 3, ids = seq(5, 100, by = 5), ntime = 5, w = 1),
    list(seed = 4, ids = ids31, ntime = 2, w = 0.3)
  )
  for (cs in cases) {
    d <- make_data(cs$seed, cs$ids, cs$ntime)
    g <- grow(d, vt3, weight = cs$w)
    expect_identical(g$rootonly, 0L)
    tm <- g$treemat[1, ]
    side <- as.integer(g$nodemat[, 2] == 3L)
    expect_true(all(g$nodemat[, 2] %in% 2:3))
    expect_equal(tm[6:7], unname(aov_f(d, side)), tolerance = 1e-9)
    # The chosen split is the first candidate, in candidate order, of largest weighted F.
    cand <- all_candidates(d, vt3)
    wf <- (1 - cs$w) * cand[, "fint"] + cs$w * cand[, "fgroup"]
    best <- which.max(wf)
    expect_identical(unname(tm[4:5]), unname(cand[best, c("col", "k")]))
    expect_identical(unname(tm[c(1:3, 10)]), c(1, cs$w, 1 - cs$w, 0))
    expect_identical(tm[8], g$splitstat[1])
    expect_identical(g$splitstat[-1], rep(0, 2))
    expect_identical(g$treemat[-1, ], matrix(0, 2, 10))
  }
})

test_that("every split node of a deep tree carries aov's F values on its own rows", {
  d <- make_data(7, ids31, 4)
  for (w in c(0.5, -1)) {
    g <- grow(d, vt3, weight = w, maxdepth = 5L, minchild = 2L, minnode = 4L)
    split <- which(g$splitstat > 0)
    expect_gt(length(split), 4)
    for (k in split) {
      L <- floor(log2(k)) + 1
      at <- g$nodemat[, L] == k
      side <- as.integer(g$nodemat[at, L + 1] == 2 * k + 1)
      expect_true(all(g$nodemat[at, L + 1] %in% c(2 * k, 2 * k + 1)))
      expect_equal(g$treemat[k, 6:7], unname(aov_f(d[at, , drop = FALSE], side)),
                   tolerance = 1e-9)
      expect_identical(g$treemat[k, 8], g$splitstat[k])
      expect_identical(g$treemat[k, 1], as.double(k))
    }
    expect_true(all(g$treemat[-split, ] == 0))
    # Nodes that were not split leave their rows' deeper levels at 0.
    for (L in 2:4) {
      parent <- g$nodemat[, L]
      stopped <- parent > 0 & g$splitstat[pmax(parent, 1)] == 0
      expect_true(all(g$nodemat[stopped, (L + 1):5] == 0))
    }
  }
})

test_that("p-values of weights 0 and 1 are pf's upper tails", {
  for (seed in 1:3) {
    d <- make_data(seed, ids31, 4)
    N <- length(ids31)
    g0 <- grow(d, vt3, weight = 0)
    g1 <- grow(d, vt3, weight = 1)
    p0 <- pf(g0$treemat[1, 7], 3, 3 * (N - 2), lower.tail = FALSE)
    p1 <- pf(g1$treemat[1, 6], 1, N - 2, lower.tail = FALSE)
    expect_equal(g0$treemat[1, 9], p0, tolerance = 1e-10, scale = 1)
    # The F(1, .) density is singular at 0; its quadrature errs by about 1e-6 here (measured
    # 5.6e-7 at F = 24 to 1.2e-6 at F = 99, always above the exact tail).
    expect_equal(g1$treemat[1, 9], p1, tolerance = 2e-6, scale = 1)
  }
})

test_that("equal weighted F values go to the lower covariate column", {
  d <- make_data(1, ids31, 4)
  dup <- cbind(d[, 1:4], d[, 4:6])
  g <- grow(dup, c(1L, 1L, 2L, 1L), weight = 0.5)
  ref <- grow(d, vt3, weight = 0.5)
  expect_identical(g$treemat[1, 4], 4)
  expect_identical(g$treemat[1, -4], ref$treemat[1, -4])
  # The same columns swapped to the front: the copy in the lower column wins.
  dup2 <- cbind(d[, 1:3], d[, 5], d[, 4], d[, 4], d[, 6])
  g2 <- grow(dup2, c(2L, 1L, 1L, 1L), weight = 0.5)
  expect_identical(g2$treemat[1, 4:5], c(5, ref$treemat[1, 5]))
})

# Twelve subjects whose covariate is 1..12; subject 12 alone has a steep slope (a pure
# interaction), the others differ by a group effect from subject 7 on.
outlier_data <- function() {
  set.seed(11)
  ns <- 12
  dd <- expand.grid(t = 1:4, s = 1:ns)
  y <- 2 * (dd$s > 6) + rnorm(ns, sd = 0.3)[dd$s] + rnorm(nrow(dd), sd = 0.5) +
    3 * (dd$s == ns) * (dd$t - 2.5)
  cbind(y, dd$s, dd$t, dd$s)
}

test_that("a first maximum that leaves a child too small refuses the node", {
  d <- outlier_data()
  # Weight 0: the best split isolates subject 12 (4 rows on side 1).
  ok <- grow(d, 1L, weight = 0, minchild = 3L)
  expect_identical(ok$treemat[1, 4:5], c(4, 11))
  expect_identical(sum(ok$nodemat[, 2] == 3L), 4L)
  # With more than 4 rows required per child it is refused, although split 6 would pass.
  no <- grow(d, 1L, weight = 0, minchild = 4L)
  expect_identical(no$rootonly, 1L)
  expect_identical(grow(d, 1L, weight = 1, minchild = 4L)$treemat[1, 4:5], c(4, 6))
  # rowmult scales the threshold the same way.
  expect_identical(grow(d, 1L, weight = 0, minchild = 2L, rowmult = 2L)$rootonly, 1L)
  expect_identical(grow(d, 1L, weight = 0, minchild = 1L, rowmult = 3L)$rootonly, 0L)
})

# Three subjects, two times, response 0 at time 1: fgroup and fint come out equal bit for bit,
# and with one numerator and one denominator degree of freedom on both sides the p-values of
# weights 0 and 1 are the same number, the weights between them larger.
equal_p_data <- function() {
  cbind(c(0, 10, 0, 5, 0, 3), rep(c(4, 8, 9), each = 2), rep(1:2, 3), rep(c(1, 2, 2), each = 2))
}

# Strong group and interaction effects: some weight's p-value is exactly 0.
zero_p_data <- function() {
  set.seed(3)
  ns <- 20
  x <- rep(0:1, length.out = ns)
  dd <- expand.grid(t = 1:5, s = 1:ns)
  y <- 3 * x[dd$s] * dd$t + rnorm(nrow(dd)) + rnorm(ns)[dd$s]
  cbind(y, dd$s, dd$t, x[dd$s])
}

test_that("the weight search keeps the first smallest p-value of the eleven weights", {
  cases <- list(
    list(d = make_data(1, ids31, 4), vt = vt3, minchild = 1L),
    list(d = make_data(5, 1:20, 3), vt = vt3, minchild = 1L),
    list(d = equal_p_data(), vt = 1L, minchild = 1L),
    list(d = zero_p_data(), vt = 1L, minchild = 1L),
    list(d = outlier_data(), vt = 1L, minchild = 3L),
    list(d = outlier_data(), vt = 1L, minchild = 4L)
  )
  for (cs in cases) {
    # Each weight alone: its first maximum and p-value (1 where the node is refused).
    fixed <- lapply(0:10, function(m) grow(cs$d, cs$vt, weight = m * 0.1, minchild = cs$minchild))
    p <- vapply(fixed, function(g) if (g$rootonly == 1L) 1 else g$treemat[1, 9], double(1))
    g <- grow(cs$d, cs$vt, weight = -1, minchild = cs$minchild)
    expect_identical(g$rootonly, 0L)
    m <- which(p == min(p))[1]
    expect_identical(g$treemat[1, 2], (m - 1) * 0.1)
    expect_identical(g$treemat[1, 9], p[m])
    expect_identical(g$treemat[1, 3:8], fixed[[m]]$treemat[1, 3:8])
    expect_identical(g$splitstat[1], fixed[[m]]$splitstat[1])
    # combinedp from the kept split's p-values of weights 0 and 1.
    N <- length(unique(cs$d[, 2]))
    T <- max(cs$d[, 3])
    pg <- pf(g$treemat[1, 6], 1, N - 2, lower.tail = FALSE)
    pi <- pf(g$treemat[1, 7], T - 1, (T - 1) * (N - 2), lower.tail = FALSE)
    expect_equal(g$treemat[1, 10], 1 - (1 - pg) * (1 - pi), tolerance = 5e-6, scale = 1)
  }
  # The cases above include a kept weight 0 whose equal p-value at weight 1 does not replace
  # it, and a kept p-value of exactly 0.
  eq <- grow(equal_p_data(), 1L, weight = -1)
  expect_identical(eq$treemat[1, 6], eq$treemat[1, 7])
  expect_identical(grow(equal_p_data(), 1L, weight = 1)$treemat[1, 9], eq$treemat[1, 9])
  expect_identical(eq$treemat[1, 2], 0)
  expect_identical(grow(zero_p_data(), 1L, weight = -1)$treemat[1, 9], 0)
})

test_that("alpha and the combined p-value bound refuse weak splits", {
  d <- make_data(1, ids31, 4)
  g <- grow(d, vt3, weight = 0.5)
  p <- g$treemat[1, 9]
  expect_identical(grow(d, vt3, weight = 0.5, alpha = p)$rootonly, 0L)
  expect_identical(grow(d, vt3, weight = 0.5, alpha = p * (1 - 1e-9))$rootonly, 1L)
  ws <- grow(d, vt3, weight = -1)
  cp <- ws$treemat[1, 10]
  # 1 - (1 - alpha)^2 just below combinedp refuses even though the kept p-value is far smaller.
  a <- 1 - sqrt(1 - cp * (1 - 1e-6))
  expect_lt(ws$treemat[1, 9], a)
  expect_identical(grow(d, vt3, weight = -1, alpha = a)$rootonly, 1L)
})

test_that("nodes outside the analysable range are not split and outputs keep their start", {
  d <- make_data(1, 1:10, 3)
  n <- nrow(d)
  two <- d[d[, 2] <= 2, ]
  nan_cov <- d
  nan_cov[5, 5] <- NaN
  nan_id <- d
  nan_id[2, 2] <- NaN
  gap <- d[d[, 3] != 2, ]
  zero_id <- d
  zero_id[d[, 2] == 1, 2] <- 0.4
  one_time <- d[d[, 3] == 1, ]
  nominal32 <- make_data(1, 1:40, 2)
  nominal32[, 5] <- nominal32[, 2]
  constant <- d
  constant[, 4:6] <- 1
  cases <- list(
    list(d = two, vt = vt3), list(d = nan_cov, vt = vt3), list(d = nan_id, vt = vt3),
    list(d = gap, vt = vt3), list(d = zero_id, vt = vt3), list(d = one_time, vt = vt3),
    list(d = nominal32, vt = vt3), list(d = constant, vt = vt3),
    list(d = d, vt = c(3L, 0L, -1L))
  )
  for (cs in cases) {
    for (w in c(0.5, 1, -1)) {
      g <- grow(cs$d, cs$vt, weight = w, maxdepth = 3L)
      expect_identical(g$rootonly, 1L)
      expect_identical(g$nodemat, root_only(nrow(cs$d), 3))
      expect_identical(g$splitstat, rep(0, 7))
      expect_identical(g$treemat, matrix(0, 7, 10))
    }
  }
})

test_that("a depth outside 2..31 writes nothing", {
  d <- make_data(1, 1:10, 3)
  for (D in c(-1L, 0L, 1L, 32L)) {
    g <- grow(d, vt3, maxdepth = D, tabs = beta_tables(d))
    expect_true(all(g$nodemat == -7L))
    expect_true(all(g$splitstat == -7))
    expect_identical(g$rootonly, -7L)
    expect_true(all(g$treemat == -7))
  }
})

test_that("a negative F statistic has p-value 1 and never makes a split", {
  # A covariate that varies within subjects: the error sum of squares, and with it fint, comes
  # out negative (-5.67) for the only candidate.
  y <- c(-.3, -1.5, .8, 1.9, -.1, -.7, -1.3, -1.4, -2.4, -.5, -.5, 1.3, -1.5, 0, -.4, -.6, -.9,
         1, .8, -.1, -.3, -.2, -.5, .9, 1.8)
  x <- c(1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 0)
  d <- cbind(y, rep(1:5, each = 5), rep(1:5, 5), x)
  tabs <- list(b1 = beta(.5, (1:3) / 2), b2 = beta(2, (1:12) / 2))
  for (case in list(c(0, 0.05), c(0, 1), c(0.5, 0.05), c(0.5, 1), c(-1, 0.05))) {
    g <- grow(d, 1L, weight = case[1], alpha = case[2], minchild = 0L, minnode = 0L,
              tabs = tabs)
    expect_identical(g$rootonly, 1L, label = paste(case, collapse = " "))
    expect_true(all(g$treemat == 0) && all(g$splitstat == 0))
  }
  # Its fgroup (0.90) is a statistic like any other: with weight 1 the split is made, with pf's
  # upper tail as its p-value. The weight search finds a positive W only from weight 0.9 on.
  g <- grow(d, 1L, weight = 1, alpha = 1, minchild = 0L, minnode = 0L, tabs = tabs)
  expect_equal(g$treemat[1, 6:8], c(0.8999725, -5.6685728, 0.8999725), tolerance = 1e-6)
  expect_equal(g$treemat[1, 9], pf(g$treemat[1, 6], 1, 3, lower.tail = FALSE), tolerance = 2e-6,
               scale = 1)
  g <- grow(d, 1L, weight = -1, alpha = 1, minchild = 0L, minnode = 0L, tabs = tabs)
  expect_gte(g$treemat[1, 2], 0.9)
  expect_gt(g$treemat[1, 8], 0)
  expect_lt(g$treemat[1, 9], 1)
})
