# The bootstrap draw with R's own generator: the sample equals a replay with runif() after the
# same seed, and R's stream continues exactly where the replay's does.

# The draw written out in R: one runif(1) per drawn subject, block trunc(u * nsubj) + 1 by
# position, ids 1..ndraw.
replay <- function(datamat, ndraw, ntime) {
  nsubj <- length(unique(datamat[, 2]))
  blocks <- vapply(seq_len(ndraw), function(b) trunc(runif(1) * nsubj) + 1, double(1))
  src <- as.integer(outer(seq_len(ntime), (blocks - 1) * ntime, "+"))
  out <- datamat[src, , drop = FALSE]
  out[, 2] <- rep(seq_len(ndraw), each = ntime)
  list(bootdatamat = out, rowsource = src)
}

test_that("the sample and the stream after it equal R's replay", {
  cases <- list(
    list(d = blocked(1, 1:20, 4), ndraw = 20, seed = 11),
    list(d = blocked(2, c(7, 3, 12), 3), ndraw = 10, seed = 12),
    list(d = blocked(3, c(9, 2, 40, 5, 5.5), 1), ndraw = 15, seed = 13),
    list(d = blocked(4, 1:6, 2), ndraw = 1, seed = 14)
  )
  # The session's generator kinds come back however the test ends.
  kinds <- RNGkind()
  restore <- function() suppressWarnings(do.call(RNGkind, as.list(kinds)))
  on.exit(restore(), add = TRUE)
  for (kind in c("Mersenne-Twister", "L'Ecuyer-CMRG")) {
    for (cs in cases) {
      set.seed(cs$seed, kind = kind)
      got <- bootstrap(cs$d, cs$ndraw, max(cs$d[, 3]))
      again <- bootstrap(cs$d, cs$ndraw, max(cs$d[, 3]))
      after <- .Random.seed
      set.seed(cs$seed, kind = kind)
      want <- replay(cs$d, cs$ndraw, max(cs$d[, 3]))
      expect_identical(got, want)
      # A second call continues the stream.
      expect_identical(again, replay(cs$d, cs$ndraw, max(cs$d[, 3])))
      expect_identical(after, .Random.seed)
    }
  }
  restore()
  # Ids 7, 3, 12 are blocks 1..3 by position, whatever their values; a subject drawn again
  # comes back under its new draw number.
  set.seed(12)
  d <- blocked(2, c(7, 3, 12), 3)
  s <- bootstrap(d, 10, 3)
  expect_setequal(s$rowsource, 1:9)
  expect_identical(s$bootdatamat[, 2], as.double(rep(1:10, each = 3)))
  expect_identical(s$bootdatamat[, -2], d[s$rowsource, -2])
})

test_that("nothing is drawn or written when no subject can be drawn", {
  d <- blocked(5, 1:4, 3)
  cases <- list(list(ndraw = 0, ntime = 3), list(ndraw = -2, ntime = 3),
                list(ndraw = 3, ntime = 0), list(ndraw = 3, ntime = 3, ncols = 1),
                list(ndraw = 3, ntime = 3, nrows = 0), list(ndraw = 3, ntime = 13))
  for (cs in cases) {
    set.seed(21)
    before <- .Random.seed
    got <- do.call(bootstrap, c(list(d), cs))
    expect_identical(.Random.seed, before)
    len <- max(cs$ndraw * cs$ntime, 1)
    expect_identical(got, list(bootdatamat = matrix(-7, len, ncol(d)), rowsource = rep(-7L, len)))
  }
})

test_that("rows past the last whole subject are never drawn", {
  # Ten rows with ten ids but blocks of three: three whole subjects, row 10 belongs to none.
  d <- cbind(as.double(1:10), as.double(1:10), rep(1:3, length.out = 10), 0.5)
  set.seed(31)
  got <- bootstrap(d, 40, 3)
  set.seed(31)
  blocks <- trunc(runif(40) * 3) + 1
  expect_identical(got$rowsource, as.integer(outer(1:3, (blocks - 1) * 3, "+")))
  expect_true(all(got$rowsource <= 9))
})
