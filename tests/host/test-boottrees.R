# Pruning and prediction of bootstrap trees: a tree grown (treegrowth) on a bootstrap sample of
# the reference rows, the reference rows routed through it in R; both matrices pruned together
# along the learning tree's weakest links, and reference rows predicted from the learning rows'
# node means, recomputed in R.

vt3 <- c(1L, 2L, 1L)

# Reference rows: 30 subjects x 4 times plus two subjects whose nominal category (77) no learning
# row holds, so their paths end at the first nominal split they meet. Learning rows: a bootstrap
# sample of the first 30 subjects.
boot_tree <- function(seed) {
  ref <- blocked(seed, 1:32, 4)
  ref[ref[, 2] > 30, 5] <- 77
  set.seed(seed)
  learn <- bootstrap(ref[ref[, 2] <= 30, ], 30, 4)$bootdatamat
  g <- grow(learn, vt3, weight = 0.5, maxdepth = 5L, minchild = 2L, minnode = 4L)
  list(ref = ref, learn = learn, g = g, refnm = route_reference(learn, g, vt3, ref))
}
boot_trees <- lapply(c(41, 43), boot_tree)

boot_prune <- function(t, gamma, prunemode, rootonly = 0L, D = 5L, nodemat = t$g$nodemat,
                       refnm = t$refnm) {
  r <- kcall("threetreesbootgammatreepruning", rootonly = as.integer(rootonly),
             nrow = nrow(nodemat), nref = nrow(refnm), gamma = as.double(gamma),
             prunemode = as.integer(prunemode), maxdepth = as.integer(D), nodemat = nodemat,
             refnodemat = refnm, splitstat = t$g$splitstat,
             prunednodemat = matrix(-5L, nrow(nodemat), 5),
             prunedrefnodemat = matrix(-5L, nrow(refnm), 5), NAOK = TRUE)
  list(nodemat = r$prunednodemat, refnm = r$prunedrefnodemat)
}

boot_predict <- function(learn, nodemat, ref, refnm, ntime = 4L, nlearn = nrow(learn),
                         nref = nrow(ref), D = ncol(nodemat)) {
  r <- kcall("threetreesboottreepredict", nref = as.integer(nref), nrow = as.integer(nlearn),
             ntime = as.integer(ntime), maxdepth = as.integer(D), nodemat = nodemat,
             refnodemat = refnm, datamat = learn, refdata = ref, spare = 0L,
             fitvec = rep(-9, nrow(ref)), termvec = rep(-9L, nrow(ref)), NAOK = TRUE)
  list(fit = r$fitvec, term = r$termvec)
}

# Each reference row gets the mean response of the learning rows that share its terminal node and
# its time index: 0 when no learning row ends in its node, NaN when none of them has its time.
expected_predict <- function(learn, nodemat, ref, refnm) {
  tl <- terminal(nodemat)
  tr <- terminal(refnm)
  cell_mean <- ave(learn[, 1], tl, trunc(learn[, 3]))
  hit <- match(paste(tr, trunc(ref[, 3])), paste(tl, trunc(learn[, 3])))
  fit <- ifelse(tr %in% tl, cell_mean[hit], 0)
  list(fit = ifelse(tr %in% tl & is.na(hit), NaN, fit), term = as.integer(tr))
}

test_that("the fixture routes the learning rows as growth did and stops unseen categories", {
  for (t in boot_trees) {
    expect_identical(route_reference(t$learn, t$g, vt3, t$learn), t$g$nodemat)
    expect_gt(sum(t$g$splitstat > 0), 4)
    # Some reference rows end at a split node of the learning tree.
    expect_true(any(t$g$splitstat[terminal(t$refnm)] > 0))
  }
})

# The weakest-link sequence with the link values as the library computes them (its gamma grid),
# so that the exact rule meets them.
links_of <- function(g) {
  s <- prune_sequence(g$splitstat)
  grid <- kcall("cvtreepruning", rootonly = 0L, nrow = nrow(g$nodemat), alpha = 1, gamma = -1,
                cvmode = 1L, maxdepth = 5L, nodemat = g$nodemat, splitstat = g$splitstat,
                gammagrid = double(15))$gammagrid
  stopifnot(length(s$cuts) <= 14)
  s$vals <- grid[seq_along(s$cuts) + 1]
  s
}

test_that("both matrices are cut at the learning tree's weakest links", {
  for (t in boot_trees) {
    s <- links_of(t$g)
    expect_equal(s$vals, prune_sequence(t$g$splitstat)$vals, tolerance = 1e-14)
    between <- (s$vals[-1] + s$vals[-length(s$vals)]) / 2
    for (gamma in c(s$vals, between, 1e6, Inf, NaN)) {
      for (mode in c(-1L, 1L)) {
        p <- boot_prune(t, gamma, mode)
        j <- if (mode == -1L && !is.nan(gamma)) sum(s$vals <= gamma) else {
          hit <- which(s$vals == gamma)
          if (length(hit)) hit[1] else length(s$cuts)
        }
        cuts <- s$cuts[seq_len(j)]
        expect_identical(p$nodemat, prune(t$g$nodemat, t$g$splitstat, gamma, mode))
        expect_identical(p$nodemat, cut_tree(t$g$nodemat, cuts), label = paste(gamma, mode))
        expect_identical(p$refnm, cut_tree(t$refnm, cuts), label = paste(gamma, mode))
      }
    }
    # Down to the root: root-only matrices of both sizes.
    for (gamma in c(Inf, NaN)) {
      expect_identical(boot_prune(t, gamma, -1L),
                       list(nodemat = root_only(120, 5), refnm = root_only(128, 5)))
    }
  }
})

test_that("gamma <= 0 or a root-only flag return both inputs", {
  t <- boot_trees[[1]]
  # Any reference matrix comes back as it was, whatever it holds.
  odd <- t$refnm
  odd[3, ] <- c(1L, 3L, 0L, 99L, 0L)
  for (gamma in c(0, -0.0, -1)) {
    for (mode in c(-1L, 1L)) {
      expect_identical(boot_prune(t, gamma, mode, refnm = odd),
                       list(nodemat = t$g$nodemat, refnm = odd))
    }
  }
  for (gamma in c(2, 1e6, NaN)) {
    expect_identical(boot_prune(t, gamma, -1L, rootonly = 1L, refnm = odd),
                     list(nodemat = t$g$nodemat, refnm = odd))
  }
  # Threshold rule below the first link: both unchanged.
  g1 <- links_of(t$g)$vals[1]
  expect_identical(boot_prune(t, g1 / 2, -1L, refnm = odd),
                   list(nodemat = t$g$nodemat, refnm = odd))
  for (D in c(1L, 32L)) {
    expect_identical(boot_prune(t, 3, -1L, D = D),
                     list(nodemat = matrix(-5L, 120, 5), refnm = matrix(-5L, 128, 5)))
  }
})

test_that("reference rows are predicted from the learning rows' node means", {
  for (t in boot_trees) {
    mid <- boot_prune(t, links_of(t$g)$vals[3], -1L)
    cases <- list(
      list(nm = t$g$nodemat, rn = t$refnm),
      list(nm = mid$nodemat, rn = mid$refnm),
      list(nm = root_only(120, 5), rn = root_only(128, 5)),
      # A pruned learning tree with the unpruned reference matrix: rows below the cuts reach
      # nodes without learning rows.
      list(nm = mid$nodemat, rn = t$refnm, zeros = TRUE)
    )
    for (cs in cases) {
      p <- boot_predict(t$learn, cs$nm, t$ref, cs$rn)
      e <- expected_predict(t$learn, cs$nm, t$ref, cs$rn)
      expect_identical(p$term, e$term)
      expect_equal(p$fit, e$fit, tolerance = 1e-14)
      expect_identical(which(p$fit == 0), which(e$fit == 0))
      if (isTRUE(cs$zeros)) expect_gt(sum(p$fit == 0), 0)
    }
    # With its own rows as reference rows the prediction is treepredict's.
    expect_identical(boot_predict(t$learn, t$g$nodemat, t$learn, t$g$nodemat),
                     treepredict(t$learn, t$g$nodemat, 4))
    # The rows of undrawn subjects (and the unseen category) are predicted from drawn ones.
    p <- boot_predict(t$learn, t$g$nodemat, t$ref, t$refnm)
    expect_true(all(is.finite(p$fit)))
  }
})

test_that("empty cells, stopped rows and rows without a place", {
  # Learning rows: node 2 at times 1 and 2, node 3 at time 1 only, and one row at time 5
  # (outside ntime 3) that must add nothing to node 3.
  learn <- cbind(c(1, 3, 5, 10, 20, 1000), 1, c(1, 2, 2.9, 1, 1, 5))
  nm <- cbind(1L, c(2L, 2L, 2L, 3L, 3L, 3L))
  ref <- cbind(0, 1, c(1, 2.7, 3, 1, 2, 1, 0.5, 4, NaN, 1))
  rn <- cbind(1L, c(2L, 2L, 2L, 3L, 3L, 0L, 2L, 2L, 2L, 3L))
  rn[10, ] <- 0L
  p <- boot_predict(learn, nm, ref, rn, ntime = 3L, D = 2L)
  # Time 3 occurs in no learning row at all; node 3 has no row at time 2; row 6 ended at the
  # root, where no learning row ends; rows 7..9 have no time index in 1..3; row 10 no path.
  expect_identical(p$term, c(2L, 2L, 2L, 3L, 3L, 1L, 0L, 0L, 0L, 0L))
  expect_identical(p$fit, c(1, 4, NaN, 15, NaN, 0, NaN, NaN, NaN, NaN))
  # No learning rows: every placed reference row is predicted 0.
  q <- boot_predict(learn, nm, ref, rn, ntime = 3L, D = 2L, nlearn = 0L)
  expect_identical(q$fit, c(0, 0, 0, 0, 0, 0, NaN, NaN, NaN, NaN))
  expect_identical(q$term, p$term)
  # No reference rows, or a depth outside 1..31: nothing written.
  untouched <- list(fit = rep(-9, 10), term = rep(-9L, 10))
  expect_identical(boot_predict(learn, nm, ref, rn, ntime = 3L, nref = 0L), untouched)
  for (D in c(0L, 32L)) {
    expect_identical(boot_predict(learn, nm, ref, rn, ntime = 3L, D = D), untouched)
  }
})
