# The R helpers of the demo (examples/demo-helpers.R): routing new subjects through a grown tree
# with nodedata and splitvec gives treepredict's node means, and the data check names each
# everyday mistake.
local({
  helpers <- file.path(getwd(), "..", "..", "examples", "demo-helpers.R")
  sys.source(helpers, envir = parent.env(environment()))
})

vt3 <- c(1L, 2L, 1L)  # the covariate kinds of make_data

# A balanced data set in subject blocks (make_data shuffles its rows).
balanced <- function(seed, nsubj, ntime) {
  d <- make_data(seed, seq_len(nsubj), ntime)
  d[order(d[, 2], d[, 3]), ]
}

test_that("new subjects routed with nodedata and splitvec get treepredict's node means", {
  D <- 4L
  kinds_seen <- integer(0)
  for (seed in c(3, 21)) {
    d <- balanced(seed, 40, 4)
    g <- grow(d, vt3, weight = -1, maxdepth = D, minchild = 2L, minnode = 4L, alpha = 0.5,
              rowmult = 4L)
    expect_gt(sum(g$treemat[, 1] > 0), 2)
    kinds_seen <- c(kinds_seen, vt3[g$treemat[g$treemat[, 1] > 0, 4] - 3])
    fit <- kcall("treepredict", nrow = nrow(d), ntime = 4L, maxdepth = D, spare = 0L,
                 nodemat = g$nodemat, datamat = d, fitvec = double(nrow(d)),
                 termvec = integer(nrow(d)))
    tables <- split_tables(g, d, vt3)
    # The three-trees accessors read the same tables.
    expect_identical(split_tables(g, d, vt3, method = "threetrees"), tables)

    # The tree's own rows, routed again, land where growth put them.
    again <- route_rows(tables, d, D)
    expect_identical(again, g$nodemat)
    expect_identical(predict_rows(fit, d, again, d), fit$fitvec)

    # New subjects with the covariates of existing ones and other responses: each row gets the
    # fitted value that treepredict gave the same subject's row at the same time.
    pick <- c(2, 9, 17, 30, 38)
    rows <- unlist(lapply(pick, function(s) which(d[, 2] == s)))
    new <- d[rows, ]
    new[, 1] <- rnorm(nrow(new), 50)
    new[, 2] <- new[, 2] + 1000
    p <- predict_rows(fit, d, route_rows(tables, new, D), new)
    expect_identical(p, fit$fitvec[rows])
  }
  expect_setequal(kinds_seen, c(1L, 2L))
})

test_that("routing follows the cut value of ordered splits and stops at unseen categories", {
  # Root split on column 4 (ordered, values 1, 3, 5, 8, split 2); node 3 splits column 5
  # (nominal, categories 2, 5, 9, split 2: only 5 goes right).
  tables <- list(
    list(node = 1, level = 1, covcol = 4L, kind = 1L, values = c(1, 3, 5, 8),
         sides = c(0L, 0L, 1L, 1L), cutvalue = 5),
    list(node = 3, level = 2, covcol = 5L, kind = 2L, values = c(2, 5, 9),
         sides = c(0L, 1L, 0L), cutvalue = NA))
  new <- cbind(0, 1, 1, c(4.5, 5, 20, 6, 6, 6), c(9, 9, 5, 2, 9 + 1e-11, 7))
  nm <- route_rows(tables, new, 3L)
  expect_identical(nm, cbind(1L, c(2L, 3L, 3L, 3L, 3L, 3L), c(0L, 6L, 7L, 6L, 6L, 0L)))
  expect_identical(terminal_nodes(nm), c(2L, 6L, 7L, 6L, 6L, 3L))
})

test_that("the data check passes a clean data set and names each mistake", {
  d <- balanced(4, 12, 3)
  N <- 12; T <- 3L
  b1 <- beta(1 / 2, seq_len(N - 2) / 2)
  b2 <- beta((T - 1) / 2, seq_len((T - 1) * (N - 2)) / 2)
  check <- function(datamat = d, ntime = T, vartype = vt3, betatab1 = b1, betatab2 = b2) {
    check_data(datamat, ntime, vartype, betatab1, betatab2, quiet = TRUE)
  }
  expect_length(check(), 0)

  int <- d
  storage.mode(int) <- "integer"
  days <- d
  days[, 3] <- c(0, 7, 14)[d[, 3]]
  miss <- d
  miss[5, 5] <- NA
  # Each subject at its own times, numbered over all subjects (T = 36, three visits each).
  own <- d
  own[, 3] <- (d[, 2] - 1) * 3 + d[, 3]
  # Record numbers as ids: all shifted past 2^31, or only the last subject at 2^31.
  shifted <- d
  shifted[, 2] <- d[, 2] + 3e9
  one_big <- d
  one_big[d[, 2] == 12, 2] <- 2^31
  from_zero <- d
  from_zero[, 2] <- d[, 2] - 1
  halves <- d
  halves[, 2] <- d[, 2] + 0.5
  mistakes <- list(
    list(check(datamat = int), "storage mode \"integer\""),
    list(check(datamat = as.data.frame(d)), "not a matrix"),
    list(check(datamat = days), "must be the time index 1..T"),
    list(check(datamat = d[-7, ]), "not blocks of T = 3 rows"),
    list(check(datamat = d[-c(5, 20, 30), ]), "3 of 12 subjects lack visits (ids 2, 7, 10;"),
    list(check(datamat = own, ntime = 36L), "no subject has more than 3 of the T = 36"),
    list(check(datamat = d[c(4:6, 1:3, 7:36)[c(1, 2, 4, 3, 5:36)], ]), "mix subjects"),
    list(check(datamat = d[c(1:3, 1:3, 7:36), ]), "more than one block"),
    list(check(ntime = 4L), "largest time index is 3 but ntime is 4"),
    list(check(ntime = 3), "ntime must be one integer"),
    list(check(datamat = miss), "column(s) 5 hold NA"),
    list(check(datamat = shifted),
         "12 of 12 subjects have ids at or above 2^31 = 2147483648 (3000000001, 3000000002, 3000000003, ...)"),
    list(check(datamat = one_big), "1 of 12 subjects have ids at or above 2^31 = 2147483648 (2147483648):"),
    list(check(datamat = from_zero), "1 of 12 subjects have ids 0 or below (0): growth refuses"),
    list(check(datamat = halves), "must be whole numbers; they hold 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, ..."),
    list(check(vartype = vt3[1:2]), "vartype has 2 entries for 3 covariates"),
    list(check(vartype = as.double(vt3)), "vartype has storage mode \"double\""),
    list(check(vartype = c(1L, 3L, 1L)), "1 ordered, 2 nominal"),
    list(check(betatab1 = b1[-10]), "betatab1 has 9 entries"),
    list(check(betatab2 = b2[1:5]), "betatab2 has 5 entries"),
    list(check(betatab2 = rev(b2)), "betatab2 does not hold the Beta values"),
    list(check(betatab1 = as.integer(b1)), "betatab1 has storage mode \"integer\"")
  )
  for (m in mistakes) {
    expect_true(any(grepl(m[[2]], m[[1]], fixed = TRUE)), label = m[[2]])
  }
  # The largest id growth takes, and the renumbering the message gives, pass.
  one_big[d[, 2] == 12, 2] <- 2^31 - 1
  expect_length(check(datamat = one_big), 0)
  shifted[, 2] <- match(shifted[, 2], unique(shifted[, 2]))
  expect_length(check(datamat = shifted), 0)
  from_zero[, 2] <- match(from_zero[, 2], unique(from_zero[, 2]))
  expect_length(check(datamat = from_zero), 0)
})

test_that("the data check's limits on subject ids are the ones both growths keep", {
  d <- balanced(4, 12, 3)
  # One subject's id at either end of what growth takes (it rounds ids), the data check's words
  # for an id past that end, and whether growth refuses it.
  cases <- list(list(12, 2^31 - 1, "ids at or above 2^31", FALSE),
                list(12, 2^31, "ids at or above 2^31", TRUE),
                list(1, 0.5, "ids 0 or below", FALSE), list(1, 0.4, "ids 0 or below", TRUE),
                list(1, 0, "ids 0 or below", TRUE), list(1, -3, "ids 0 or below", TRUE))
  for (case in cases) {
    x <- d
    x[d[, 2] == case[[1]], 2] <- case[[2]]
    named <- any(grepl(case[[3]],
                       check_data(x, 3L, vt3, beta_tables(d)$b1, beta_tables(d)$b2, quiet = TRUE),
                       fixed = TRUE))
    expect_identical(named, case[[4]], label = paste("named", case[[2]]))
    for (routine in c("treegrowth", "threetreestreegrowth")) {
      # alpha 1: the root of these rows is split unless growth refuses it.
      g <- grow(x, vt3, tabs = beta_tables(d), routine = routine)
      expect_identical(g$rootonly, as.integer(case[[4]]), label = paste(routine, case[[2]]))
    }
  }
})

# The data check's printed lines (problems, then notes) with Beta tables that fit the data set.
check_lines <- function(datamat, ntime, vartype = vt3) {
  b <- beta_tables(datamat)
  capture.output(check_data(datamat, ntime, vartype, b$b1, b$b2))
}

test_that("the data check names repeated rows of a subject at one time index", {
  d <- balanced(4, 12, 3)
  twice <- d[rep(seq_len(nrow(d)), each = 2), ]   # every measurement replicated, in blocks of 3
  relabel <- d
  relabel[relabel[, 2] == 7 & relabel[, 3] == 3, 3] <- 2   # subject 7: indices 1, 2, 2
  thrice <- d[c(1, 1, 1, 2:36), ]                          # subject 1: three rows at index 1
  cases <- list(
    list(twice, "12 of 12 subjects have more than one row at a time index (subject 1 has 2 rows at time index 1)"),
    list(relabel, "1 of 12 subjects have more than one row at a time index (subject 7 has 2 rows at time index 2)"),
    list(thrice, "1 of 12 subjects have more than one row at a time index (subject 1 has 3 rows at time index 1)"))
  for (k in seq_along(cases)) {
    out <- check_lines(cases[[k]][[1]], 3L)
    expect_true(any(grepl(cases[[k]][[2]], out, fixed = TRUE)), label = paste("case", k))
    expect_true(any(grepl("average the replicates, e.g. aggregate(", out, fixed = TRUE)))
    # Replicates are not a sorting problem.
    expect_false(any(grepl("more than one block|mix subjects", out)), label = paste("case", k))
  }
  # Replicates alone (every index still present) are the only problem; a lost index is named too.
  expect_length(check_data(twice, 3L, vt3, beta_tables(twice)$b1, beta_tables(twice)$b2,
                           quiet = TRUE), 1)
  expect_true(any(grepl("1 of 12 subjects lack visits (ids 7;", check_lines(relabel, 3L),
                        fixed = TRUE)))
})

test_that("with fewer than half the subjects complete the data check counts subjects per T", {
  # Six subjects, T = 4; subject 5 skips index 3, so it counts for t = 1, 2 only.
  visits <- list(1:4, 1:2, 1:3, 1, c(1, 2, 4), 1:4)
  rows <- function(visits) {
    do.call(rbind, lapply(seq_along(visits), function(s) {
      v <- visits[[s]]
      cbind(rnorm(length(v)), s, v, s / 10, 2 + (s %% 2), s %% 3)
    }))
  }
  set.seed(1)
  few <- check_lines(rows(visits), 4L)
  expect_true(any(grepl(paste("note: only 2 of 6 subjects are seen at every time index 1..4;",
                              "subjects seen at every time index 1..t, for t = 1..4: 6, 5, 3, 2;"),
                        few, fixed = TRUE)))
  expect_true(any(grepl("4 of 6 subjects lack visits", few, fixed = TRUE)))
  # Half of them complete: no counts.
  visits[[4]] <- 1:4
  half <- check_lines(rows(visits), 4L)
  expect_true(any(grepl("3 of 6 subjects lack visits", half, fixed = TRUE)))
  expect_false(any(grepl("seen at every time index 1..t", half, fixed = TRUE)))
})

test_that("the data check on DNase and pbcseq names the replicates and the subjects per T", {
  dn <- DNase[order(as.integer(as.character(DNase$Run)), DNase$conc), ]
  dm <- cbind(dn$density, as.integer(as.character(dn$Run)),
              match(dn$conc, sort(unique(dn$conc))), as.integer(as.character(dn$Run)) %% 3)
  out <- check_lines(dm, 8L, vartype = 2L)
  expect_identical(sum(grepl("problem", out)), 1L)
  expect_true(any(grepl("11 of 11 subjects have more than one row at a time index (subject 1 has 2 rows at time index 1)",
                        out, fixed = TRUE)))

  skip_if_not_installed("survival")
  pbc <- survival::pbcseq
  pbc <- pbc[order(pbc$id, pbc$day), ]
  visit <- ave(pbc$day, pbc$id, FUN = seq_along)
  pm <- cbind(pbc$bili, pbc$id, visit, pbc$trt)
  storage.mode(pm) <- "double"
  out <- check_lines(pm, 16L, vartype = 2L)
  expect_true(any(grepl(paste("only 3 of 312 subjects are seen at every time index 1..16;",
                              "subjects seen at every time index 1..t, for t = 1..16:",
                              "312, 285, 259, 227, 183, 153, 130, 111, 88, 71, 48, 32, 20, 14, 9, 3;"),
                        out, fixed = TRUE)))
})
