# Tree triple choice: the adjusted Rand index against table() of the two subject partitions, both
# lists against their replacement steps replayed in R, and the arguments that write nothing or
# only the initial rows.

largest <- .Machine$double.xmax

treechoice <- function(fitmat, termmat, ntime, y, nlist, E = ncol(fitmat), nrows = nrow(fitmat),
                       fill = -5) {
  rows <- max(nlist, 1)
  r <- kcall("threetreestreechoice", fitmat = fitmat, termmat = termmat,
             nrow = as.integer(nrows), E = as.integer(E), ntime = as.integer(ntime), y = y,
             spare = 0L, nlist = as.integer(nlist), tripleidx = matrix(as.integer(fill), rows, 6),
             errlist = matrix(fill, rows, 5), divlist = matrix(fill, rows, 5), NAOK = TRUE)
  r[c("tripleidx", "errlist", "divlist")]
}

# The adjusted Rand index of two partitions of the subjects, from their contingency table; when
# the largest and the expected index coincide, 1 for identical partitions and 0 otherwise.
ari_table <- function(a, b) {
  tab <- table(a, b)
  index <- sum(choose(tab, 2))
  A <- sum(choose(rowSums(tab), 2))
  B <- sum(choose(colSums(tab), 2))
  expected <- A * B / choose(length(a), 2)
  maximum <- (A + B) / 2
  if (abs(maximum - expected) < 1e-15) {
    if (abs(index - expected) > 1e-15) return(0)
    return(as.numeric(all(rowSums(tab > 0) <= 1) && all(colSums(tab > 0) <= 1)))
  }
  (index - expected) / (maximum - expected)
}

initial_lists <- function(nlist) {
  list(tripleidx = matrix(0L, nlist, 6), errlist = cbind(rep(largest, nlist), 0, 0, 0, 0),
       divlist = cbind(rep(largest, nlist), 0, 2, 2, 2))
}

# Both lists by the replacement steps: triples in (i, m, k) order, the first of equal worst rows
# replaced, and only by a strictly better value.
lists_in_r <- function(fitmat, termmat, ntime, y, nlist) {
  n <- nrow(fitmat)
  E <- ncol(fitmat)
  nsubj <- n %/% ntime
  first <- (seq_len(nsubj) - 1) * ntime + 1
  flag <- apply(termmat, 2, function(v) any(v != v[1]))
  ari <- matrix(0, E, E)
  for (i in seq_len(E)) for (j in seq_len(E)) {
    if (i < j && flag[i] && flag[j]) {
      v <- ari_table(termmat[first, i], termmat[first, j])
      ari[i, j] <- if (is.nan(v)) 0 else v
    }
  }
  out <- initial_lists(nlist)
  for (tr in combn(E, 3, simplify = FALSE)) {
    i <- tr[1]; m <- tr[2]; k <- tr[3]
    if (!all(flag[tr])) next
    d <- y - (fitmat[, i] + fitmat[, m] + fitmat[, k]) / 3
    sse <- 0
    for (r in seq_len(n)) sse <- sse + d[r] * d[r]  # row order, in doubles
    err <- sse / nsubj
    row <- c(err, 0, ari[i, m], ari[i, k], ari[m, k])
    w <- which.max(out$errlist[, 1])
    if (isTRUE(out$errlist[w, 1] > err)) {
      out$errlist[w, ] <- row
      out$tripleidx[w, 1:3] <- tr
    }
    agree <- apply(out$divlist[, 3:5, drop = FALSE], 1, max)
    w <- which.max(agree)
    if (agree[w] > max(row[3:5])) {
      out$divlist[w, ] <- row
      out$tripleidx[w, 4:6] <- tr
    }
  }
  out
}

# E candidate trees on nsubj subjects: terminal nodes with subject-level labels (some varying
# within subjects), some trees constant, some duplicated under other labels; fits on a grid of
# eighths, so that duplicated trees give exactly equal errors.
random_trees <- function(seed, E, nsubj, ntime, extra = 0) {
  set.seed(seed)
  n <- nsubj * ntime + extra
  subj <- pmin((seq_len(n) - 1) %/% ntime + 1, nsubj)
  termmat <- matrix(0L, n, E)
  fitmat <- matrix(0, n, E)
  for (e in seq_len(E)) {
    kind <- sample(c("subject", "subject", "rows", "constant", "copy"), 1)
    if (kind == "copy" && e > 1) {
      src <- sample(e - 1, 1)
      relabel <- sample(c(-2147483647L, 2147483647L, -1L, 0L, 40000L), 1)
      termmat[, e] <- termmat[, src] + relabel %/% 2L
      fitmat[, e] <- fitmat[, src]
      next
    }
    labels <- sample(c(2:7, 1000000L, -5L), sample(2:5, 1))
    node <- if (kind == "rows") sample(labels, n, TRUE) else sample(labels, nsubj, TRUE)[subj]
    if (kind == "constant") node[] <- labels[1]
    termmat[, e] <- as.integer(node)
    fitmat[, e] <- round(8 * rnorm(n, 10)) / 8
  }
  y <- round(8 * rnorm(n, 10)) / 8
  list(fitmat = fitmat, termmat = termmat, y = y, ntime = ntime)
}

test_that("the adjusted Rand index is that of table() on random partitions", {
  for (seed in 1:40) {
    set.seed(seed)
    nsubj <- sample(c(2, 3, 5, 20, 60), 1)
    ntime <- sample(2:3, 1)
    parts <- replicate(3, sample(sample(c(-7L, 1L, 2L, 3L, 9L, 2147483647L), sample(2:6, 1)),
                                 nsubj, TRUE))
    termmat <- parts[rep(seq_len(nsubj), each = ntime), ]
    later <- (seq_len(nrow(termmat)) - 1) %% ntime != 0  # rows that are no subject's first
    termmat[later, ] <- 12L
    termmat[nrow(termmat), ] <- 13L  # no column is constant
    fitmat <- matrix(1, nrow(termmat), 3)
    got <- treechoice(fitmat, termmat, ntime, rep(1, nrow(termmat)), 1)
    want <- c(ari_table(parts[, 1], parts[, 2]), ari_table(parts[, 1], parts[, 3]),
              ari_table(parts[, 2], parts[, 3]))
    want[is.nan(want)] <- 0
    expect_identical(got$errlist[1, 3:5], want, info = paste("seed", seed))
    expect_identical(got$tripleidx[1, ], c(1L, 2L, 3L, 1L, 2L, 3L))
  }
})

test_that("identical partitions have index 1, also with one node or one node per subject", {
  nsubj <- 12
  rows <- rep(seq_len(nsubj), each = 2)
  cases <- list(
    relabelled = cbind(c(1:3, 1:3, 1:3, 1:3), c(7L, -4L, 2147483647L)[c(1:3, 1:3, 1:3, 1:3)]),
    # first rows all in one node; the second rows make the column non-constant
    one_node = cbind(rep(5L, nsubj), rep(-9L, nsubj)),
    own_node = cbind(seq_len(nsubj), -seq_len(nsubj) * 1000L)
  )
  for (nm in names(cases)) {
    p <- cases[[nm]]
    termmat <- cbind(p[rows, 1], p[rows, 2], rep(c(4L, 5L), nsubj))
    termmat[c(FALSE, TRUE), 1:2] <- c(99L, 98L)
    got <- treechoice(matrix(0, 2 * nsubj, 3), termmat, 2, rep(0, 2 * nsubj), 1)
    expect_identical(got$errlist[1, 3], 1, info = nm)
  }
})

test_that("both lists follow the replacement steps on random trees", {
  sizes <- c(1, 2, 5, 100)
  for (seed in 1:24) {
    E <- 4 + seed %% 6
    d <- random_trees(seed, E, nsubj = 8 + seed %% 5, ntime = 1 + seed %% 3, extra = seed %% 2)
    if (seed %% 4 == 0) d$fitmat[3, 2] <- NaN  # a row without terminal node in tree 2
    for (nlist in sizes) {
      got <- treechoice(d$fitmat, d$termmat, d$ntime, d$y, nlist)
      want <- lists_in_r(d$fitmat, d$termmat, d$ntime, d$y, nlist)
      expect_identical(got, want, info = paste("seed", seed, "F", nlist))
    }
  }
  # Many more triples than list rows: most errors are shown too large without a pass over rows.
  d <- random_trees(99, 30, nsubj = 12, ntime = 2, extra = 1)
  for (nlist in c(1, 3)) {
    got <- treechoice(d$fitmat, d$termmat, d$ntime, d$y, nlist)
    expect_identical(got, lists_in_r(d$fitmat, d$termmat, d$ntime, d$y, nlist))
  }
})

test_that("ties keep the earlier triple, and rows no triple fills keep their initial values", {
  # Trees 2 and 4 are one tree under other labels: every triple with 4 repeats one with 2.
  nsubj <- 6
  termmat <- cbind(c(1L, 1L, 2L, 2L, 3L, 3L), c(4L, 5L, 4L, 5L, 4L, 5L), c(1L, 2L, 3L, 1L, 2L, 3L),
                   c(9L, -1L, 9L, -1L, 9L, -1L), rep(3L, nsubj))
  fitmat <- cbind(c(1, 2, 3, 4, 5, 6), c(2, 2, 0, 0, 1, 1), c(5, 5, 5, 4, 4, 4),
                  c(2, 2, 0, 0, 1, 1), c(0, 0, 0, 0, 0, 0))
  y <- c(3, 2, 3, 1, 2, 4)
  got <- treechoice(fitmat, termmat, 1, y, 1)
  want <- lists_in_r(fitmat, termmat, 1, y, 1)
  expect_identical(got, want)
  expect_true(all(got$tripleidx[1, ] != 4L))
  # Tree 5 is constant: four eligible triples, so rows 5 and 6 keep their initial values.
  got <- treechoice(fitmat, termmat, 1, y, 6)
  expect_identical(got, lists_in_r(fitmat, termmat, 1, y, 6))
  expect_identical(got$tripleidx[5:6, ], matrix(0L, 2, 6))
  expect_identical(got$errlist[5:6, ], initial_lists(2)$errlist)
  expect_identical(got$divlist[5:6, ], initial_lists(2)$divlist)
  expect_true(all(got$errlist[, 2] == 0) && all(got$divlist[, 2] == 0))
})

test_that("F < 1 or ntime < 1 write nothing; E < 3 or n <= 1 give the initial rows", {
  d <- random_trees(3, 5, nsubj = 6, ntime = 2)
  untouched <- list(tripleidx = matrix(-5L, 1, 6), errlist = matrix(-5, 1, 5),
                    divlist = matrix(-5, 1, 5))
  for (nlist in c(0, -2)) {
    expect_identical(treechoice(d$fitmat, d$termmat, 2, d$y, nlist), untouched)
  }
  for (ntime in c(0, -1)) {
    expect_identical(treechoice(d$fitmat, d$termmat, ntime, d$y, 1), untouched)
  }
  for (E in c(2, 1, 0, -1)) {
    expect_identical(treechoice(d$fitmat, d$termmat, 2, d$y, 3, E = E), initial_lists(3))
  }
  for (nrows in c(1, 0, -4)) {
    expect_identical(treechoice(d$fitmat, d$termmat, 2, d$y, 3, nrows = nrows), initial_lists(3))
  }
})

test_that("node numbers are only names: extreme labels give the same lists", {
  d <- random_trees(11, 7, nsubj = 10, ntime = 2)
  base <- treechoice(d$fitmat, d$termmat, 2, d$y, 4)
  extreme <- c(-2147483647L, 2147483647L, -1L, 0L, 1L, 65536L, -65536L, 31L)
  for (seed in 1:3) {
    set.seed(seed)
    codes <- sort(unique(as.vector(d$termmat)))
    relabel <- sample(c(extreme, sample(1e9, length(codes))), length(codes))
    t2 <- matrix(relabel[match(d$termmat, codes)], nrow(d$termmat))
    expect_identical(treechoice(d$fitmat, t2, 2, d$y, 4), base)
  }
})
