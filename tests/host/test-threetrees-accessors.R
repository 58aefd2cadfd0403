# The three-trees accessors and the bootstrap gamma grid are the single-tree routines under
# other names: over a table of trees (grown, pruned, root-only, terminal nodes at uneven depths)
# every output equals the single-tree routine's for the same arguments, bit for bit, including
# the entries an output leaves untouched.

# Calls `name` and `counterpart` with the same arguments (outputs pre-filled alike; `drop` names
# the counterpart's arguments that `name` does not take) and returns both results.
both <- function(name, counterpart, args, drop = NULL) {
  a <- do.call(kcall, c(list(name), if (is.null(drop)) args else args[-drop], NAOK = TRUE))
  b <- do.call(kcall, c(list(counterpart), args, NAOK = TRUE))
  if (!is.null(drop)) b <- b[-drop]
  list(a = a, b = b)
}

expect_same_outputs <- function(name, counterpart, args, drop = NULL, label = "") {
  r <- both(name, counterpart, args, drop)
  expect_identical(unname(r$a), unname(r$b), label = paste(name, label))
}

# Trees of depth 5 on 31 subjects x 4 times: two grown trees, one pruned, a root-only one, and a
# hand-made tree whose rows end at nodes 2, 6, 14 and 15 (three different levels).
accessor_trees <- local({
  out <- list()
  for (seed in c(7, 9)) {
    d <- make_data(seed, c(3, 7, 12, 20:36, 100:110), 4)
    g <- grow(d, c(1L, 2L, 1L), weight = 0.5, maxdepth = 5L, minchild = 2L, minnode = 4L)
    out[[paste("grown", seed)]] <- list(d = d, nodemat = g$nodemat, splitstat = g$splitstat,
                                        rootonly = g$rootonly, treemat = g$treemat)
  }
  g <- out[["grown 9"]]
  pruned <- prune(g$nodemat, g$splitstat, sort(g$splitstat[g$splitstat > 0])[4], -1L)
  out$pruned <- modifyList(g, list(nodemat = pruned))
  out$rootonly <- modifyList(g, list(nodemat = root_only(nrow(g$d), 5), rootonly = 1L))
  d <- g$d[1:24, ]
  path <- rbind(c(1, 2, 0, 0, 0), c(1, 3, 6, 0, 0), c(1, 3, 7, 14, 0), c(1, 3, 7, 15, 0))
  nm <- path[rep(1:4, 6), ]
  storage.mode(nm) <- "integer"
  ss <- double(31)
  ss[c(1, 3, 7)] <- c(4, 2.5, 3)
  out$uneven <- list(d = d, nodemat = nm, splitstat = ss, rootonly = 0L, treemat = NULL)
  out
})

test_that("pruning at gamma and the gamma grid are the single-tree pruning", {
  for (tn in names(accessor_trees)) {
    t <- accessor_trees[[tn]]
    links <- prune_sequence(t$splitstat)$vals
    for (gamma in c(-1, 0, links, max(c(links, 0)) + 1, NaN)) {
      for (mode in c(-1L, 1L, 0L)) {
        for (ro in unique(c(t$rootonly, 1L))) {
          args <- list(rootonly = ro, nrow = nrow(t$nodemat), gamma = gamma, prunemode = mode,
                       maxdepth = 5L, nodemat = t$nodemat, splitstat = t$splitstat,
                       prunednodemat = matrix(-5L, nrow(t$nodemat), 5))
          expect_same_outputs("threetreesgammatreepruning", "gammatreepruning", args,
                              label = paste(tn, gamma, mode, ro))
        }
      }
    }
    settings <- list(c(1, -1, 1), c(1, -1, 0), c(0.05, -1, 1), c(1, 0, 1), c(1, -1, -1),
                     c(NaN, -1, 1), c(1, NaN, 2))
    for (s in settings) {
      for (ro in unique(c(t$rootonly, 1L))) {
        args <- list(rootonly = ro, nrow = nrow(t$nodemat), alpha = s[1], gamma = s[2],
                     cvmode = as.integer(s[3]), maxdepth = 5L, nodemat = t$nodemat,
                     splitstat = t$splitstat, gammagrid = rep(-5, 15))
        for (name in c("threetreescvtreepruning", "threetreesbootcvtreepruning")) {
          expect_same_outputs(name, "cvtreepruning", args, label = paste(tn, s))
        }
      }
    }
  }
  # Depths outside the pruning range write nothing, under every name.
  t <- accessor_trees[["grown 7"]]
  for (D in c(1L, 32L)) {
    args <- list(rootonly = 0L, nrow = nrow(t$nodemat), gamma = 3, prunemode = -1L,
                 maxdepth = D, nodemat = t$nodemat, splitstat = t$splitstat,
                 prunednodemat = matrix(-5L, nrow(t$nodemat), 5))
    r <- both("threetreesgammatreepruning", "gammatreepruning", args)
    expect_identical(r$a$prunednodemat, matrix(-5L, nrow(t$nodemat), 5))
    expect_identical(r$b$prunednodemat, r$a$prunednodemat)
  }
})

test_that("prediction is treepredict's", {
  for (tn in names(accessor_trees)) {
    t <- accessor_trees[[tn]]
    d <- t$d
    # A row whose time index lies outside 1..ntime and one without a path: NaN and node 0.
    d[2, 3] <- 7
    nm <- t$nodemat
    nm[5, ] <- 0L
    for (D in c(5L, 3L, 0L, 32L)) {
      args <- list(nrow = nrow(d), ntime = 4L, maxdepth = D, spare = 0L,
                   nodemat = nm[, seq_len(min(max(D, 1L), 5L)), drop = FALSE], datamat = d,
                   fitvec = rep(-9, nrow(d)), termvec = rep(-9L, nrow(d)))
      expect_same_outputs("threetreestreepredict", "treepredict", args, label = paste(tn, D))
    }
    r <- both("threetreestreepredict", "treepredict",
              list(nrow = nrow(d), ntime = 4L, maxdepth = 5L, spare = 0L, nodemat = nm,
                   datamat = d, fitvec = rep(-9, nrow(d)), termvec = rep(-9L, nrow(d))))
    expect_identical(r$a$termvec[c(2, 5)], c(0L, 0L))
    expect_true(all(is.nan(r$a$fitvec[c(2, 5)])))
    if (tn == "uneven") expect_setequal(r$a$termvec[-c(2, 5)], c(2L, 6L, 14L, 15L))
  }
  # No rows: both outputs untouched.
  args <- list(nrow = 0L, ntime = 4L, maxdepth = 5L, spare = 0L, nodemat = matrix(1L, 1, 5),
               datamat = matrix(1, 1, 3), fitvec = -9, termvec = -9L)
  r <- both("threetreestreepredict", "treepredict", args)
  expect_identical(r$a[c("fitvec", "termvec")], list(fitvec = -9, termvec = -9L))
})

test_that("the node row copy is nodedata without its argument 6", {
  for (tn in names(accessor_trees)) {
    t <- accessor_trees[[tn]]
    d <- t$d
    for (L in 1:5) {
      # Every node of the level, and one of the next level, which no row holds there.
      for (k in c(unique(t$nodemat[t$nodemat[, L] > 0, L]), 2^L)) {
        m <- sum(t$nodemat[, L] == k)
        args <- list(datamat = d, nrow = nrow(d), ncol = ncol(d), node = as.integer(k),
                     level = as.integer(L), maxdepth = 5L, nodemat = t$nodemat,
                     m = as.integer(max(m, 1)), noderows = matrix(-3, max(m, 1), ncol(d)))
        r <- both("threetreesnodedata", "nodedata", args, drop = 6)
        expect_identical(r$a$noderows, r$b$noderows, label = paste(tn, L, k))
        expect_identical(r$a$noderows[seq_len(m), , drop = FALSE],
                         d[t$nodemat[, L] == k, , drop = FALSE])
        if (m == 0) expect_identical(r$a$noderows, matrix(-3, 1, ncol(d)))
      }
    }
    # Node 1 at level 1 is every row, in order; a smaller m copies only the first m.
    args <- list(datamat = d, nrow = nrow(d), ncol = ncol(d), node = 1L, level = 1L,
                 nodemat = t$nodemat, m = nrow(d), noderows = matrix(-3, nrow(d), ncol(d)))
    expect_identical(do.call(kcall, c("threetreesnodedata", args))$noderows, d)
    args$m <- 5L
    args$noderows <- matrix(-3, 5, ncol(d))
    expect_identical(do.call(kcall, c("threetreesnodedata", args))$noderows, d[1:5, ])
  }
})

test_that("the split description is splitvec's", {
  vt <- c(1L, 2L, 1L)
  for (tn in grep("grown", names(accessor_trees), value = TRUE)) {
    t <- accessor_trees[[tn]]
    for (k in which(t$splitstat > 0)) {
      L <- floor(log2(k)) + 1
      rows <- t$d[t$nodemat[, L] == k, , drop = FALSE]
      c <- t$treemat[k, 4]
      nval <- length(unique(rows[, c]))
      # The recorded split, a split number out of range, and too small an nval.
      for (sp in list(c(t$treemat[k, 5], nval), c(0, nval), c(1, max(nval - 1, 1)))) {
        args <- list(noderows = rows, m = nrow(rows), s3 = 0L, s4 = 0L, s5 = 0L, vartype = vt,
                     s7 = 0L, covcol = as.integer(c), splitno = as.integer(sp[1]),
                     nval = as.integer(sp[2]), splitvalues = rep(-9, nval),
                     splitsides = rep(-9L, nval))
        expect_same_outputs("threetreessplitvec", "splitvec", args, label = paste(tn, k, sp))
      }
    }
  }
})
