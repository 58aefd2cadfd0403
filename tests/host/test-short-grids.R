# The arrays a setting leaves unread, or reads only in part, may be passed short: at a deep depth
# a grid at its declared length takes gigabytes, which R makes and copies before the call. Each
# cross-validation driver gives the same outputs with its grids cut after their first padding
# zero when tuning, and as a single 0 in the other settings; threetreesthreetreecv gives the same
# with its caller's folds as a single 0L when it draws its own.

test_that("the drivers give the same results with their grids and folds cut where reading stops", {
  d <- make_data(5, 1:24, 4L)
  d <- d[order(d[, 2], d[, 3]), ]
  vt <- c(1L, 2L, 1L)
  tabs <- beta_tables(d)
  D <- 6L
  grid <- function(growth, pruning) {
    tree <- grow(d, vt, maxdepth = D, minchild = 1L, minnode = 2L, rowmult = 4L,
                 routine = growth)
    kcall(pruning, tree$rootonly, 96L, 1, -1, 1L, D, tree$nodemat, tree$splitstat,
          grid = double(2^(D - 1) - 1))$grid
  }
  g1 <- grid("treegrowth", "cvtreepruning")
  g3 <- grid("threetreestreegrowth", "threetreescvtreepruning")
  cut <- function(g) g[seq_len(which(g[-1] == 0)[1] + 1)]
  # The fixture must leave padding to cut, and more than one link to choose from.
  expect_true(length(cut(g1)) < length(g1) && length(cut(g1)) > 3)
  expect_true(length(cut(g3)) < length(g3) && length(cut(g3)) > 3)
  folds <- rep(rep_len(1:4, 24), each = 4)
  drivers <- list(
    crossvalidation = function(s, g, f) {
      kcall("crossvalidation", s$gamma, s$alpha, s$cvmode, d, 96L, 6L, 4L, 4L, D, tabs$b1,
            tabs$b2, 0, 0, 1L, 2L, 0.5, vt, g$one, best = -9, r2 = -9, 0L)[c("best", "r2")]
    },
    threetreesbootcrossvaridation = function(s, g, f) {
      kcall("threetreesbootcrossvaridation", s$gamma, s$alpha, s$cvmode, d, 96L, 6L, 4L, 4L, D,
            tabs$b1, tabs$b2, 0, 0, 1L, 2L, 0.5, vt, g$three, best = -9, folds = integer(96),
            0L)[c("best", "folds")]
    },
    threetreesthreetreecv = function(s, g, f) {
      r <- kcall("threetreesthreetreecv", s$gamma, s$alpha, s$cvmode, d, d, d, 96L, 6L, 4L, 4L,
                 D, tabs$b1, tabs$b2, 0, 0, 1L, 2L, 0.5, vt, g$three, g$three, g$three,
                 b1 = -9, b2 = -9, b3 = -9, r1 = -9, r2 = -9, r3 = -9, ra = -9, f, f, f, 0L)
      unlist(r[c("b1", "b2", "b3", "r1", "r2", "r3", "ra")])
    })
  settings <- list(tuning = list(gamma = -1, alpha = 1, cvmode = 1L),
                   pruned = list(gamma = 0.5, alpha = 1, cvmode = -1L),
                   unpruned = list(gamma = -1, alpha = 0.05, cvmode = -1L),
                   none = list(gamma = -1, alpha = 1, cvmode = 0L))
  full <- list(one = g1, three = g3)
  for (name in names(drivers)) {
    for (s in names(settings)) {
      tuning <- s == "tuning"
      short <- if (tuning) lapply(full, cut) else list(one = 0, three = 0)
      set.seed(2)
      expected <- drivers[[name]](settings[[s]], full, folds)
      set.seed(2)
      got <- drivers[[name]](settings[[s]], short, if (tuning) folds else 0L)
      expect_identical(got, expected, label = paste(name, s))
    }
  }
})
