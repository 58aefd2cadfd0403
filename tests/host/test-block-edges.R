# Loops over node slots and rows run in blocks of 8192 with a poll between them. Results must not
# see the blocks: a tree that stops within 6 levels gives the same outputs at maxdepth 15 (32767
# node slots, four blocks) as at 6, the deeper columns and slots 0, in every routine that takes a
# depth; and fitted values over 10000 rows are the node means R computes.

test_that("every routine gives the same results at maxdepth 15 as at 6 for a tree within 6 levels", {
  d <- make_data(21, 1:40, 4L)
  d <- d[order(d[, 2], d[, 3]), ]
  n <- nrow(d)
  vt <- c(1L, 2L, 1L)
  tabs <- beta_tables(d)
  run <- function(D) {
    nn <- 2^D - 1
    nc <- 2^(D - 1) - 1
    g <- grow(d, vt, maxdepth = D, minchild = 2L, minnode = 4L, rowmult = 4L)
    g3 <- grow(d, vt, maxdepth = D, minchild = 2L, minnode = 4L, rowmult = 4L,
               routine = "threetreestreegrowth")
    grid <- kcall("cvtreepruning", g$rootonly, n, 1, -1, 1L, D, g$nodemat, g$splitstat,
                  gg = double(nc))$gg
    grid3 <- kcall("threetreescvtreepruning", g3$rootonly, n, 1, -1, 1L, D, g3$nodemat,
                   g3$splitstat, gg = double(nc))$gg
    pruned <- lapply(c(-1L, 1L), function(mode) {
      kcall("gammatreepruning", g$rootonly, n, grid[2], mode, D, g$nodemat, g$splitstat,
            p = matrix(0L, n, D))$p
    })
    fit <- kcall("treepredict", n, 4L, D, 0L, pruned[[1]], d, f = double(n), t = integer(n))
    cv <- lapply(list(c(-1, 0.05, -1), c(grid[2], 1, -1), c(-1, 1, 1)), function(s) {
      set.seed(3)
      kcall("crossvalidation", s[1], s[2], as.integer(s[3]), d, n, 6L, 4L, 4L, D, tabs$b1,
            tabs$b2, 0, 0, 2L, 4L, 0.5, vt, grid, b = -9, r = -9, 0L)[c("b", "r")]
    })
    set.seed(3)
    three <- kcall("threetreesthreetreecv", grid3[2], 1, -1L, d, d, d, n, 6L, 4L, 4L, D, tabs$b1,
                   tabs$b2, 0, 0, 2L, 4L, 0.5, vt, 0, 0, 0, -9, -9, -9, r1 = -9, r2 = -9,
                   r3 = -9, ra = -9, 0L, 0L, 0L, 0L)[c("r1", "r2", "r3", "ra")]
    set.seed(3)
    boot <- kcall("threetreesbootcrossvaridation", -1, 1, 1L, d, n, 6L, 4L, 4L, D, tabs$b1,
                  tabs$b2, 0, 0, 2L, 4L, 0.5, vt, grid3, b = -9, f = integer(n), 0L)[c("b", "f")]
    bg <- kcall("threetreesboottreegrowth", nm = matrix(0L, n, D), rn = matrix(0L, n, D),
                ss = double(nn), ro = 0L, n, 6L, d, vt, 0.5, tabs$b1, tabs$b2, 0, 0, 4L, 2L,
                d, n, 1, D, 4L)
    bp <- kcall("threetreesbootgammatreepruning", bg$ro, n, n, grid3[2], -1L, D, bg$nm, bg$rn,
                bg$ss, p = matrix(0L, n, D), pr = matrix(0L, n, D))
    bfit <- kcall("threetreesboottreepredict", n, n, 4L, D, bp$p, bp$pr, d, d, 0L,
                  f = double(n), t = integer(n))
    list(nodemat = list(g$nodemat, g3$nodemat, pruned[[1]], pruned[[2]], bg$nm, bg$rn, bp$p,
                        bp$pr),
         slots = list(g$splitstat, g3$splitstat, bg$ss, g$treemat, g3$treemat),
         grids = list(grid, grid3),
         same = list(g$rootonly, g3$rootonly, fit[c("f", "t")], cv, three, boot,
                     bfit[c("f", "t")]))
  }
  shallow <- run(6L)
  deep <- run(15L)
  # The fixture: trees of several levels that stop within 6, and more than one link to choose.
  expect_gt(sum(shallow$slots[[1]] > 0), 3)
  expect_gt(sum(shallow$grids[[1]] > 0), 1)
  expect_gt(sum(shallow$grids[[2]] > 0), 1)
  for (k in seq_along(deep$nodemat)) {
    expect_identical(deep$nodemat[[k]][, 1:6], shallow$nodemat[[k]], label = paste("nodemat", k))
    expect_true(all(deep$nodemat[[k]][, 7:15] == 0L), label = paste("nodemat", k))
  }
  for (k in seq_along(deep$slots)) {
    s <- as.matrix(deep$slots[[k]])
    expect_identical(s[1:63, , drop = FALSE], as.matrix(shallow$slots[[k]]),
                     label = paste("slots", k))
    expect_true(all(s[-(1:63), ] == 0), label = paste("slots", k))
  }
  for (k in seq_along(deep$grids)) {
    expect_identical(deep$grids[[k]][1:31], shallow$grids[[k]], label = paste("grid", k))
    expect_true(all(deep$grids[[k]][-(1:31)] == 0), label = paste("grid", k))
  }
  expect_identical(deep$same, shallow$same)
})

test_that("fitted values over 10000 rows are the node means by terminal node and time index", {
  d <- make_data(22, 1:2500, 4L)
  g <- grow(d, c(1L, 2L, 1L), maxdepth = 5L, minchild = 50L, minnode = 100L, alpha = 0.05)
  expect_gt(sum(g$splitstat > 0), 3)
  r <- kcall("treepredict", nrow(d), 4L, 5L, 0L, g$nodemat, d, f = double(nrow(d)),
             t = integer(nrow(d)))
  term <- apply(g$nodemat, 1, function(path) max(path[path > 0]))
  expect_identical(r$t, as.integer(term))
  expect_equal(r$f, ave(d[, 1], term, d[, 3]), tolerance = 1e-12)
})
