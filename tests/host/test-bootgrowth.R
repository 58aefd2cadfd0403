# threetreesboottreegrowth: the three-trees growth on the learning rows, with the reference rows
# following every split. The tree never depends on the reference rows; ordered splits send a
# reference row to side 1 when its value is at least the cut value, nominal splits stop a row
# whose category the node's learning rows do not hold.

boot_grow <- function(learn, ref, vartype, weight = 0.5, maxdepth = 4L, minchild = 1L,
                      minnode = 2L, alpha = 0.5, rowmult = 1L, tabs = beta_tables(learn)) {
  nnodes <- 2^maxdepth - 1
  r <- kcall("threetreesboottreegrowth",
    nodemat = matrix(-7L, nrow(learn), maxdepth), refnodemat = matrix(-7L, nrow(ref), maxdepth),
    splitstat = rep(-7, nnodes), rootonly = -7L, nrow = nrow(learn), ncol = ncol(learn),
    datamat = learn, vartype = as.integer(vartype), weight = as.double(weight),
    betatab1 = tabs$b1, betatab2 = tabs$b2, sparetab1 = 0, sparetab2 = 0,
    rowmult = as.integer(rowmult), minchild = as.integer(minchild), refdata = ref,
    nref = nrow(ref), alpha = as.double(alpha), maxdepth = as.integer(maxdepth),
    minnode = as.integer(minnode))
  r[c("nodemat", "refnodemat", "splitstat", "rootonly")]
}

same_tree <- function(b, learn, vartype, ...) {
  a <- grow(learn, vartype, routine = "threetreestreegrowth", ...)
  expect_identical(b$nodemat, a$nodemat)
  expect_identical(b$splitstat, a$splitstat)
  expect_identical(b$rootonly, a$rootonly)
  a
}

vt3 <- c(1L, 2L, 1L)

test_that("the tree is the three-trees growth's on the learning rows, whatever the reference rows hold", {
  for (seed in 1:4) {
    d <- blocked(seed, 1:30, 4)
    set.seed(100 + seed)
    learn <- bootstrap(d, 30, 4)$bootdatamat
    other <- blocked(seed + 10, 1:9, 4)
    other[, 4] <- other[, 4] * 3 + 0.25  # values the learning rows never hold
    for (w in c(0.5, -1)) {
      args <- list(weight = w, maxdepth = 4L, minchild = 1L, minnode = 2L, alpha = 0.5)
      b <- do.call(boot_grow, c(list(learn, d, vt3), args))
      a <- do.call(same_tree, c(list(b, learn, vt3), args))
      expect_gt(sum(a$splitstat > 0), 2)
      expect_identical(b$refnodemat, route_reference(learn, a, vt3, d))
      expect_identical(do.call(boot_grow, c(list(learn, other, vt3), args))[-2], b[-2])
    }
  }
})

# One covariate, depth 2: learning subjects with the given values (4 each), reference subjects
# with `refvals`; the level-2 node of every reference subject and of every learning subject.
root_routes <- function(vartype, values, high, refvals, ref_extra = values) {
  one <- function(vals, eff) {
    s <- rep(seq_along(vals), each = 3); t <- rep(1:3, length(vals))
    cbind(t + eff[s] * t + 0.3 * sin(7 * s + 2 * t), s, t, vals[s])
  }
  lv <- rep(values, 4)
  learn <- one(lv, 4 * (lv %in% high))
  rv <- c(refvals, ref_extra)
  ref <- one(rv, rep(0, length(rv)))
  b <- boot_grow(learn, ref, vartype, maxdepth = 2L, alpha = 0.05)
  a <- same_tree(b, learn, vartype, maxdepth = 2L, alpha = 0.05)
  list(split = a$treemat[1, 4:5], ref = b$refnodemat[seq(1, by = 3, length.out = length(refvals)), 2],
       learn_routed = all(b$nodemat[, 2] %in% 2:3), refmat = b$refnodemat)
}

test_that("ordered splits route the reference rows by the cut value", {
  # Learning values 1, 3, 5, 8, split 2: the cut is 5.
  r <- root_routes(1L, c(1, 3, 5, 8), c(5, 8), c(3, 4.5, 5, 20))
  expect_identical(r$split, c(4, 2))
  expect_identical(r$ref, c(2L, 2L, 3L, 3L))
  # A learning value the reference rows lack (3 and 8 here) is still routed by its own node.
  r <- root_routes(1L, c(1, 3, 5, 8), c(5, 8), c(4.5, 20), ref_extra = c(1, 5))
  expect_identical(r$split, c(4, 2))
  expect_true(r$learn_routed)
  expect_identical(r$ref, c(2L, 3L))
})

test_that("a category unseen among the node's learning rows stops at the node", {
  r <- root_routes(2L, c(1, 2, 4), 2, c(3, 1, 2, 4))
  expect_identical(r$split, c(4, 1))
  expect_identical(r$ref, c(0L, 2L, 3L, 2L))
})

test_that("a refused root leaves both node matrices root-only", {
  d <- blocked(5, 1:12, 3)
  flat <- d
  flat[, 4:6] <- 2
  for (learn in list(flat, d)) {
    b <- boot_grow(learn, d, vt3, maxdepth = 3L, alpha = if (identical(learn, d)) 1e-300 else 0.5)
    expect_identical(b$rootonly, 1L)
    expect_identical(b$nodemat, root_only(nrow(learn), 3))
    expect_identical(b$refnodemat, root_only(nrow(d), 3))
    expect_identical(b$splitstat, rep(0, 7))
  }
})
