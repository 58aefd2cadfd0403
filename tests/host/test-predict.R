# Node accessors and prediction on grown trees: nodedata and splitvec rebuild the side of every
# row of every split node, treepredict gives the node-by-time means that ave() computes, and the
# accessors' small cases and the rows prediction cannot place.

nodedata <- function(datamat, nodemat, node, level, m, fill = -3) {
  kcall("nodedata", datamat = datamat, nrow = nrow(datamat), ncol = ncol(datamat),
        node = as.integer(node), level = as.integer(level), maxdepth = ncol(nodemat),
        nodemat = nodemat, m = as.integer(m),
        noderows = matrix(fill, max(m, 1), ncol(datamat)))$noderows
}

splitvec <- function(noderows, vartype, covcol, splitno, nval, len = nval) {
  r <- kcall("splitvec", noderows = noderows, m = nrow(noderows), spare1 = 0L, spare2 = 0L,
             spare3 = 0L, vartype = as.integer(vartype), spare4 = 0L,
             covcol = as.integer(covcol), splitno = as.integer(splitno), nval = as.integer(nval),
             splitvalues = rep(-9, len), splitsides = rep(-9L, len))
  list(values = r$splitvalues, sides = r$splitsides)
}

vt3 <- c(1L, 2L, 1L)

test_that("splitvec on each split node's rows reproduces the side of every row", {
  nominal_seen <- FALSE
  for (seed in c(7, 9)) {
    d <- make_data(seed, c(3, 7, 12, 20:36, 100:110), 4)
    g <- grow(d, vt3, weight = 0.5, maxdepth = 5L, minchild = 2L, minnode = 4L)
    for (k in which(g$splitstat > 0)) {
      L <- floor(log2(k)) + 1
      at <- g$nodemat[, L] == k
      rows <- nodedata(d, g$nodemat, k, L, sum(at))
      expect_identical(rows, d[at, , drop = FALSE])
      c <- g$treemat[k, 4]
      nominal_seen <- nominal_seen || vt3[c - 3] == 2L
      vals <- sort(unique(rows[, c]))
      s <- splitvec(rows, vt3, c, g$treemat[k, 5], length(vals))
      expect_identical(s$values, vals)
      child <- 2L * k + s$sides[match(rows[, c], s$values)]
      expect_identical(child, g$nodemat[at, L + 1])
    }
  }
  expect_true(nominal_seen)
})

test_that("splitvec gives the sides of the small ordered and nominal cases", {
  ord <- cbind(0, 0, 0, c(3, 1, 2, 2))
  expect_identical(splitvec(ord, 1L, 4, 1, 3), list(values = c(1, 2, 3), sides = c(0L, 1L, 1L)))
  expect_identical(splitvec(ord, 1L, 4, 2, 3), list(values = c(1, 2, 3), sides = c(0L, 0L, 1L)))
  nom <- cbind(0, 0, 0, 9, c(4, 2, 1, 3))
  expect_identical(splitvec(nom, c(1L, 2L), 5, 5, 4)$sides, c(0L, 1L, 0L, 1L))
  expect_identical(splitvec(nom, c(1L, 2L), 5, 7, 4)$sides, c(0L, 1L, 1L, 1L))
  close <- cbind(0, 0, 0, c(1, 1 + 1e-12, 2))
  expect_identical(splitvec(close, 1L, 4, 1, 3)$values, c(1, 1 + 1e-12, 2))
  # Split numbers and kinds outside the contract leave the sides untouched; nval bounds writes.
  for (bad in list(list(1L, 0), list(1L, 3), list(2L, 4), list(2L, -1), list(3L, 1))) {
    s <- splitvec(ord, bad[[1]], 4, bad[[2]], 3)
    expect_identical(s$sides, rep(-9L, 3))
  }
  s <- splitvec(ord, 1L, 4, 1, 2, len = 3)
  expect_identical(s$values, c(1, 2, -9))
  expect_identical(s$sides, c(0L, 1L, -9L))
})

test_that("nodedata copies a node's rows in order and never more than m", {
  d <- make_data(1, 1:6, 3)
  nm <- root_only(nrow(d), 2)
  nm[, 2] <- ifelse(d[, 4] > 0.5, 3L, 2L)
  expect_identical(nodedata(d, nm, 1, 1, nrow(d)), d)
  expect_identical(nodedata(d, nm, 3, 2, sum(nm[, 2] == 3)), d[nm[, 2] == 3, ])
  expect_identical(nodedata(d, nm, 5, 2, 4), matrix(-3, 4, 6))
  three <- nodedata(d, nm, 3, 2, 3)
  expect_identical(three, d[nm[, 2] == 3, ][1:3, ])
})

test_that("treepredict gives every row its node's mean at its time index", {
  d <- make_data(9, c(3, 7, 12, 20:36, 100:110), 4)
  g <- grow(d, vt3, weight = 0.5, maxdepth = 5L, minchild = 2L, minnode = 4L)
  trees <- list(g$nodemat, prune(g$nodemat, g$splitstat, sort(g$splitstat)[25], -1L),
                root_only(nrow(d), 5))
  for (nm in trees) {
    term <- terminal(nm)
    p <- treepredict(d, nm, 4)
    expect_identical(p$term, as.integer(term))
    expect_equal(p$fit, ave(d[, 1], term, trunc(d[, 3])), tolerance = 1e-14)
    # Trailing all-zero columns do not change anything.
    used <- max(which(colSums(nm) > 0))
    expect_identical(treepredict(d, nm[, seq_len(used), drop = FALSE], 4), p)
    # The means follow the time indices that occur: a huge ntime costs nothing and changes
    # nothing.
    expect_identical(treepredict(d, nm, 1e8), p)
  }
  # Time indices are truncated, not rounded, and terminal nodes may lie at different levels.
  hand <- cbind(y = c(1, 2, 3, 5, 7, 11), 1, time = c(1, 2.7, 2, 1.2, 2.99, 1))
  nm <- cbind(1L, c(2L, 2L, 2L, 3L, 3L, 3L), c(0L, 0L, 0L, 6L, 6L, 7L))
  p <- treepredict(hand, nm, 2)
  expect_identical(p$term, c(2L, 2L, 2L, 6L, 6L, 7L))
  expect_identical(p$fit, c(1, 2.5, 2.5, 5, 7, 11))
})

test_that("rows that prediction cannot place get NaN and node 0", {
  # Time below 1 after truncation, no positive path entry, time above ntime, NaN time.
  d <- cbind(as.double(1:7), 1, c(1, 2, 0.5, 1, 3, 2, NaN))
  nm <- cbind(1L, c(2L, 2L, 3L, 3L, 2L, 3L, 2L))
  nm[4, ] <- 0L
  p <- treepredict(d, nm, 2)
  expect_identical(p$term, c(2L, 2L, 0L, 0L, 0L, 3L, 0L))
  expect_identical(p$fit, c(1, 2, NaN, NaN, NaN, 6, NaN))
  for (D in c(0L, 32L)) {
    expect_identical(treepredict(d, nm, 2, D = D), list(fit = rep(-9, 7), term = rep(-9L, 7)))
  }
})
