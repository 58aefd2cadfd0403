# The three-trees accessors and the bootstrap gamma grid on small trees (grown, pruned,
# root-only, terminal nodes at uneven depths), each against what R computes on its own: pruning
# and the grid from the weakest-link sequence of the split statistics, fitted values as
# node-by-time means with ave(), a node's rows by subsetting, and a split's sides from its cut.

# Nodes a node matrix still splits: those from which some row goes on to the next level.
split_nodes <- function(nodemat) {
  D <- ncol(nodemat)
  sort(unique(unlist(lapply(seq_len(D - 1), function(L) nodemat[nodemat[, L + 1] > 0, L]))))
}

# Trees of depth 5 on 31 subjects x 4 times: two grown trees, one pruned, a root-only one, and a
# hand-made tree whose rows end at nodes 2, 6, 14 and 15 (three different levels). Each carries
# the split statistics of the nodes it splits.
accessor_trees <- local({
  out <- list()
  for (seed in c(7, 9)) {
    d <- make_data(seed, c(3, 7, 12, 20:36, 100:110), 4)
    g <- grow(d, c(1L, 2L, 1L), weight = 0.5, maxdepth = 5L, minchild = 2L, minnode = 4L)
    out[[paste("grown", seed)]] <- list(d = d, nodemat = g$nodemat, splitstat = g$splitstat,
                                        rootonly = g$rootonly, treemat = g$treemat)
  }
  g <- out[["grown 9"]]
  s <- prune_sequence(g$splitstat)
  pruned <- cut_tree(g$nodemat, s$cuts[1:4])
  ss <- double(31)
  ss[split_nodes(pruned)] <- g$splitstat[split_nodes(pruned)]
  out$pruned <- modifyList(g, list(nodemat = pruned, splitstat = ss))
  out$rootonly <- modifyList(g, list(nodemat = root_only(nrow(g$d), 5), splitstat = double(31),
                                     rootonly = 1L))
  d <- g$d[1:24, ]
  path <- rbind(c(1, 2, 0, 0, 0), c(1, 3, 6, 0, 0), c(1, 3, 7, 14, 0), c(1, 3, 7, 15, 0))
  nm <- path[rep(1:4, 6), ]
  storage.mode(nm) <- "integer"
  ss <- double(31)
  ss[c(1, 3, 7)] <- c(4, 2.5, 3)  # node 3 goes first (2.75), then the root (4)
  out$uneven <- list(d = d, nodemat = nm, splitstat = ss, rootonly = 0L, treemat = NULL)
  out
})

tt_gammaprune <- function(t, gamma, mode, rootonly = t$rootonly, D = 5L) {
  kcall("threetreesgammatreepruning", rootonly = as.integer(rootonly), nrow = nrow(t$nodemat),
        gamma = as.double(gamma), prunemode = as.integer(mode), maxdepth = D,
        nodemat = t$nodemat, splitstat = t$splitstat,
        prunednodemat = matrix(-5L, nrow(t$nodemat), 5), NAOK = TRUE)$prunednodemat
}

# What pruning at gamma leaves, from the sequence R computes: the threshold rule (-1) cuts every
# link up to gamma, the exact rule (1) up to the first link equal to gamma, any other mode, a
# NaN gamma or an exact gamma that is no link all the way to the root; gamma <= 0 or a root-only
# flag leave the tree as it is.
pruned_at <- function(t, gamma, mode, rootonly) {
  if (rootonly == 1L || isTRUE(gamma <= 0)) return(t$nodemat)
  s <- prune_sequence(t$splitstat)
  j <- if (mode == -1L && !is.nan(gamma)) sum(s$vals <= gamma) else {
    hit <- if (mode == 1L) which(s$vals == gamma) else integer(0)
    if (length(hit)) hit[1] else length(s$cuts)
  }
  cut_tree(t$nodemat, s$cuts[seq_len(j)])
}

# The gamma grid R expects: 0 for the unpruned tree, then the link values in pruning order, at
# most ncand - 1 of them, zeros after; all zeros unless gamma is to be chosen.
grid_expected <- function(t, rootonly, alpha, gamma, cvmode, ncand = 15) {
  out <- double(ncand)
  if (rootonly == 1L || isTRUE(alpha < 1) || isTRUE(gamma >= 0) || cvmode == -1L) return(out)
  v <- prune_sequence(t$splitstat)$vals
  k <- min(length(v), ncand - 1)
  out[1 + seq_len(k)] <- v[seq_len(k)]
  out
}

test_that("pruning at gamma and the gamma grid follow the weakest links of the split statistics", {
  for (tn in names(accessor_trees)) {
    t <- accessor_trees[[tn]]
    links <- prune_sequence(t$splitstat)$vals
    if (tn != "rootonly") expect_gte(length(links), 2)
    between <- (links[-1] + links[-length(links)]) / 2
    for (gamma in c(-1, 0, -0.0, links, between, max(c(links, 0)) + 1, NaN)) {
      for (mode in c(-1L, 1L, 0L)) {
        for (ro in 0:1) {
          expect_identical(tt_gammaprune(t, gamma, mode, ro), pruned_at(t, gamma, mode, ro),
                           label = paste(tn, gamma, mode, ro))
        }
      }
    }
    settings <- list(c(1, -1, 1), c(1, -1, 0), c(0.05, -1, 1), c(1, 0, 1), c(1, -1, -1),
                     c(NaN, -1, 1), c(1, NaN, 2))
    for (s in settings) {
      for (ro in 0:1) {
        for (name in c("threetreescvtreepruning", "threetreesbootcvtreepruning")) {
          got <- kcall(name, rootonly = ro, nrow = nrow(t$nodemat), alpha = s[1], gamma = s[2],
                       cvmode = as.integer(s[3]), maxdepth = 5L, nodemat = t$nodemat,
                       splitstat = t$splitstat, gammagrid = rep(-5, 15), NAOK = TRUE)$gammagrid
          expect_identical(got, grid_expected(t, ro, s[1], s[2], s[3]),
                           label = paste(name, tn, paste(s, collapse = " "), ro))
        }
      }
    }
  }
  # Depths outside the pruning range write nothing.
  t <- accessor_trees[["grown 7"]]
  for (D in c(1L, 32L)) {
    expect_identical(tt_gammaprune(t, 3, -1L, D = D), matrix(-5L, nrow(t$nodemat), 5))
  }
})

test_that("prediction gives every row its node's mean at its time index", {
  for (tn in names(accessor_trees)) {
    t <- accessor_trees[[tn]]
    d <- t$d
    # Time 4.7 counts at 4. A row whose time index lies outside 1..ntime and one without a
    # path get NaN and node 0, and take no part in the means.
    d[3, 3] <- 4.7
    d[2, 3] <- 7
    nm <- t$nodemat
    nm[5, ] <- 0L
    for (D in c(5L, 3L)) {
      cols <- nm[, seq_len(D), drop = FALSE]
      r <- kcall("threetreestreepredict", nrow = nrow(d), ntime = 4L, maxdepth = D, spare = 0L,
                 nodemat = cols, datamat = d, fitvec = rep(-9, nrow(d)),
                 termvec = rep(-9L, nrow(d)))
      expect_identical(r$termvec[c(2, 5)], c(0L, 0L))
      expect_true(all(is.nan(r$fitvec[c(2, 5)])))
      term <- terminal(cols[-c(2, 5), , drop = FALSE])
      expect_identical(r$termvec[-c(2, 5)], as.integer(term), label = paste(tn, D))
      expect_equal(r$fitvec[-c(2, 5)], ave(d[-c(2, 5), 1], term, trunc(d[-c(2, 5), 3])),
                   tolerance = 1e-14, label = paste(tn, D))
      if (tn == "uneven" && D == 5) expect_setequal(term, c(2L, 6L, 14L, 15L))
    }
    # Depths outside 1..31, and no rows: both outputs untouched.
    for (D in c(0L, 32L)) {
      r <- kcall("threetreestreepredict", nrow = nrow(d), ntime = 4L, maxdepth = D, spare = 0L,
                 nodemat = nm, datamat = d, fitvec = rep(-9, nrow(d)),
                 termvec = rep(-9L, nrow(d)))
      expect_identical(r[c("fitvec", "termvec")],
                       list(fitvec = rep(-9, nrow(d)), termvec = rep(-9L, nrow(d))))
    }
  }
  r <- kcall("threetreestreepredict", nrow = 0L, ntime = 4L, maxdepth = 5L, spare = 0L,
             nodemat = matrix(1L, 1, 5), datamat = matrix(1, 1, 3), fitvec = -9, termvec = -9L)
  expect_identical(r[c("fitvec", "termvec")], list(fitvec = -9, termvec = -9L))
})

test_that("the node row copy gives a node's rows in order and writes nothing else", {
  for (tn in names(accessor_trees)) {
    t <- accessor_trees[[tn]]
    d <- t$d
    for (L in 1:5) {
      # Every node of the level, and one of the next level, which no row holds there.
      for (k in c(unique(t$nodemat[t$nodemat[, L] > 0, L]), 2^L)) {
        m <- sum(t$nodemat[, L] == k)
        r <- kcall("threetreesnodedata", datamat = d, nrow = nrow(d), ncol = ncol(d),
                   node = as.integer(k), level = as.integer(L), nodemat = t$nodemat,
                   m = as.integer(max(m, 1)), noderows = matrix(-3, max(m, 1), ncol(d)))
        want <- if (m == 0) matrix(-3, 1, ncol(d)) else d[t$nodemat[, L] == k, , drop = FALSE]
        expect_identical(r$noderows, want, label = paste(tn, L, k))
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

tt_splitvec <- function(rows, vartype, covcol, splitno, nval) {
  r <- kcall("threetreessplitvec", noderows = rows, m = nrow(rows), s3 = 0L, s4 = 0L, s5 = 0L,
             vartype = vartype, s7 = 0L, covcol = as.integer(covcol),
             splitno = as.integer(splitno), nval = as.integer(nval),
             splitvalues = rep(-9, nval), splitsides = rep(-9L, nval))
  list(values = r$splitvalues, sides = r$splitsides)
}

test_that("the split description lists a node's values and the side its cut gives each", {
  vt <- c(1L, 2L, 1L)
  kinds <- integer(0)
  for (tn in grep("grown", names(accessor_trees), value = TRUE)) {
    t <- accessor_trees[[tn]]
    for (k in which(t$splitstat > 0)) {
      L <- floor(log2(k)) + 1
      at <- t$nodemat[, L] == k
      rows <- t$d[at, , drop = FALSE]
      c <- t$treemat[k, 4]
      kind <- vt[c - 3]
      kinds <- c(kinds, kind)
      vals <- sort(unique(rows[, c]))
      nv <- length(vals)
      # Values the growth sent right: at an ordered split every value from the smallest of them
      # on, at a nominal split exactly those categories.
      right <- rows[t$nodemat[at, L + 1] == 2 * k + 1, c]
      sides <- as.integer(if (kind == 1L) vals >= min(right) else vals %in% right)
      expect_identical(tt_splitvec(rows, vt, c, t$treemat[k, 5], nv),
                       list(values = vals, sides = sides), label = paste(tn, k))
      # A split number out of range leaves the sides untouched; too small an nval bounds the
      # writes (split 1 sends the second value right, and every later one when ordered).
      expect_identical(tt_splitvec(rows, vt, c, 0, nv)$sides, rep(-9L, nv))
      if (nv >= 3) {
        expect_identical(tt_splitvec(rows, vt, c, 1, nv - 1),
                         list(values = vals[-nv], sides = split_side(vals, vals, kind, 1)[-nv]),
                         label = paste(tn, k, "nval", nv - 1))
      }
    }
  }
  expect_setequal(kinds, c(1L, 2L))  # both kinds of split are covered
})
