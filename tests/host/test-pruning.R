# The gamma grid (cvtreepruning) and pruning at gamma (gammatreepruning): hand-made trees with
# known weakest-link sequences, every grid value of grown trees turned back into its subtree,
# the threshold rule over a table of gammas, and the exits that leave the tree as it is.

# Rows that end at every node slot of level D of a full tree, two rows each.
full_nodemat <- function(D) {
  leaves <- rep(seq(2^(D - 1), 2^D - 1), each = 2)
  sapply(seq_len(D), function(L) as.integer(leaves %/% 2^(D - L)))
}

gammagrid <- function(nodemat, splitstat, rootonly = 0L, alpha = 1, gamma = -1, cvmode = 1L,
                      D = ncol(nodemat), len = max(2^(D - 1) - 1, 2), name = "cvtreepruning") {
  kcall(name, rootonly = as.integer(rootonly), nrow = nrow(nodemat),
        alpha = as.double(alpha), gamma = as.double(gamma), cvmode = as.integer(cvmode),
        maxdepth = as.integer(D), nodemat = nodemat, splitstat = as.double(splitstat),
        gammagrid = rep(-5, len), NAOK = TRUE)$gammagrid
}

test_that("the worked trees give their grids", {
  nm <- full_nodemat(3)
  expect_identical(gammagrid(nm, c(5, 2, 3, 0, 0, 0, 0)), c(0, 2, 3))
  expect_identical(gammagrid(nm, c(1, 5, 6, 0, 0, 0, 0)), c(0, 4, 0))
  # D = 2: the one step lands in entry 2 although the grid has one candidate.
  expect_identical(gammagrid(full_nodemat(2), c(3.5, 0, 0)), c(0, 3.5))
})

test_that("the grid is written only when gamma is to be chosen", {
  nm <- full_nodemat(3)
  ss <- c(5, 2, 3, 0, 0, 0, 0)
  zero <- list(list(rootonly = 1L), list(alpha = 0.05), list(gamma = 0), list(gamma = 2),
               list(cvmode = -1L))
  for (a in zero) expect_identical(do.call(gammagrid, c(list(nm, ss), a)), c(0, 0, 0))
  computed <- list(list(cvmode = 0L), list(cvmode = 2L), list(alpha = NaN), list(gamma = NaN),
                   list(alpha = 1))
  for (a in computed) expect_identical(do.call(gammagrid, c(list(nm, ss), a)), c(0, 2, 3))
  # A root-only matrix passed as split (rootonly 0) has no link: the grid stays zero.
  expect_identical(gammagrid(root_only(8, 3), ss), c(0, 0, 0))
  # At depth 2 the grid is two entries, and a closed gate clears both: a buffer that held a grown
  # tree's grid must not come back with its link.
  for (name in c("cvtreepruning", "threetreescvtreepruning", "threetreesbootcvtreepruning")) {
    for (a in zero) {
      expect_identical(do.call(gammagrid, c(list(full_nodemat(2), c(3.5, 0, 0), name = name), a)),
                       c(0, 0), label = paste(name, names(a)))
    }
  }
  # Depths outside 2..31 write nothing.
  expect_identical(gammagrid(nm, ss, D = 1L, len = 3), rep(-5, 3))
  expect_identical(gammagrid(nm, ss, D = 32L, len = 3), rep(-5, 3))
})

# A full tree of depth 4 whose weakest links are nodes 7, 4, 5, 3 and 1 with values 2, 3, 3, 6
# and 8.5: two successive equal values, and a cut (node 3) that takes a split node below it.
tie_tree <- list(nodemat = full_nodemat(4), splitstat = c(8, 9, 5, 3, 3, 7, 2, rep(0, 8)),
                 cuts = c(7, 4, 5, 3, 1), vals = c(2, 3, 3, 6, 8.5))

test_that("the threshold rule cuts every link up to gamma", {
  t <- tie_tree
  expect_identical(gammagrid(t$nodemat, t$splitstat), c(0, t$vals, 0))
  after <- function(j) if (j == 5) root_only(16, 4) else cut_tree(t$nodemat, t$cuts[seq_len(j)])
  cases <- list(c(-0.0, 0), c(0, 0), c(-1, 0), c(1.9, 0), c(2, 1), c(2.5, 1), c(3, 3),
                c(5.99, 3), c(6, 4), c(8.4, 4), c(8.5, 5), c(100, 5), c(Inf, 5), c(NaN, 5))
  for (cs in cases) {
    expect_identical(prune(t$nodemat, t$splitstat, cs[1], -1L), after(cs[2]), label = cs[1])
  }
  # The exact rule stops at the first link equal to gamma; any other gamma cuts to the root.
  exact <- list(c(2, 1), c(3, 2), c(6, 4), c(8.5, 5), c(2.5, 5), c(NaN, 5), c(-0.0, 0),
                c(0, 0))
  for (cs in exact) {
    expect_identical(prune(t$nodemat, t$splitstat, cs[1], 1L), after(cs[2]), label = cs[1])
  }
  # Other modes fire neither exit.
  expect_identical(prune(t$nodemat, t$splitstat, 3, 0L), root_only(16, 4))
  expect_identical(prune(t$nodemat, t$splitstat, 0, 0L), t$nodemat)
})

test_that("a tree flagged root-only, or with no link, comes back unchanged", {
  t <- tie_tree
  for (gamma in c(0, 3, 100, NaN)) {
    for (mode in c(-1L, 1L)) {
      expect_identical(prune(t$nodemat, t$splitstat, gamma, mode, rootonly = 1L), t$nodemat)
      expect_identical(prune(root_only(16, 4), t$splitstat, gamma, mode), root_only(16, 4))
    }
  }
  for (D in c(1L, 32L)) {
    expect_identical(prune(t$nodemat, t$splitstat, 3, -1L, D = D), matrix(-5L, 16, 4))
  }
})

test_that("every grid value of a grown tree prunes to the tree after its step", {
  for (seed in c(7, 8)) {
    d <- make_data(seed, c(3, 7, 12, 20:36, 100:110), 4)
    g <- grow(d, c(1L, 2L, 1L), weight = 0.5, maxdepth = 5L, minchild = 2L, minnode = 4L)
    seq_ <- prune_sequence(g$splitstat)
    grid <- gammagrid(g$nodemat, g$splitstat)
    steps <- min(length(seq_$vals), 14)
    expect_gt(steps, 3)
    expect_equal(grid[2:(steps + 1)], seq_$vals[seq_len(steps)], tolerance = 1e-14)
    expect_true(all(grid[-seq_len(steps + 1)] == 0))
    for (k in 2:(steps + 1)) {
      j <- which(grid == grid[k])[1] - 1
      expect_identical(prune(g$nodemat, g$splitstat, grid[k], 1L),
                       cut_tree(g$nodemat, seq_$cuts[seq_len(j)]))
      links <- c(grid[2:(steps + 1)], seq_$vals[-seq_len(steps)])
      expect_identical(prune(g$nodemat, g$splitstat, grid[k], -1L),
                       cut_tree(g$nodemat, seq_$cuts[links <= grid[k]]))
    }
  }
})

test_that("a node matrix the cuts cannot change comes back as it is", {
  # The grown columns (1, 3) passed shifted: node 3 sits in column 1. Its link is found at every
  # step and its cut removes nothing; the walk ends with the current tree.
  nm <- matrix(c(3L, 1L), 1, 2)
  for (gamma in c(1, 0.5, 100, NaN)) {
    for (mode in c(-1L, 1L)) {
      expect_identical(prune(nm, c(0, 0, 0), gamma, mode, D = 2L), nm)
    }
  }
  expect_identical(gammagrid(nm, c(0, 0, 0)), c(0, 0))
})
