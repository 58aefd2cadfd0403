# Registration: exactly the built routines under .Fortran with their argument counts and types,
# nothing under the other interfaces, and no route to unregistered symbols.

# One letter per argument: D double, I 32-bit integer; lower case marks an argument the routine
# never reads (registered with the storage mode callers pass there).
expected_routines <- c(
  treegrowth       = "DIIIDIIIDIDDddIDID",
  cvtreepruning    = "IIDDIIIDD",
  crossvalidation  = "DDIDIIIIIDDddIIDIDDDi",
  gammatreepruning = "IIDIIIDI",
  treepredict      = "IIIiIDDI",
  nodedata         = "DIIIIiIID",
  splitvec         = "DIiiiIiIIIDI",
  threetreesbootstrap            = "IIIDIDI",
  threetreesboottreegrowth       = "IIDIIIDIDDDddIIDIDII",
  threetreesbootcvtreepruning    = "IIDDIIIDD",
  threetreesbootcrossvaridation  = "DDIDIIIIIDDddIIDIDDIi",
  threetreesbootgammatreepruning = "IIIDIIIIDII",
  threetreesboottreepredict      = "IIIIIIDDiDI",
  threetreestreechoice           = "DIIIIDiIIDD",
  threetreestreegrowth           = "DIIIDIIIDIDDddIDID",
  threetreescvtreepruning        = "IIDDIIIDD",
  threetreesthreetreecv          = "DDIDDDIIIIIDDddIIDIDDDDDDDDDDIIIi",
  threetreesgammatreepruning     = "IIDIIIDI",
  threetreestreepredict          = "IIIiIDDI",
  threetreesnodedata             = "DIIIIIID",
  threetreessplitvec             = "DIiiiIiIIIDI"
)
arg_types <- function(name) strsplit(expected_routines[[name]], "")[[1]]

test_that("only the built routines are registered, under .Fortran", {
  reg <- getDLLRegisteredRoutines(kelvora_dll)
  expect_length(reg$.C, 0)
  expect_length(reg$.Call, 0)
  expect_length(reg$.External, 0)
  f <- reg$.Fortran
  expect_identical(names(f), names(expected_routines))
  nargs <- vapply(f, function(r) r$numParameters, integer(1))
  expect_identical(unname(nargs), nchar(unname(expected_routines)))
})

test_that("exported but unregistered names cannot be called", {
  u <- 0
  expect_error(.Fortran("unifrand", u = u, PACKAGE = "kelvora"))
  expect_error(.Fortran("getrngstate", PACKAGE = "kelvora"))
  expect_false(is.loaded("unifrand_", PACKAGE = "kelvora"))
  ari <- 0
  expect_error(.Fortran("threetreesrandindex", 2L, 1L, 1:2, 1:2, 2L, ari = ari,
                        PACKAGE = "kelvora"))
})

# Arguments of the registered types, each a single value: no routine may ever run with them, so
# every call below carries exactly one argument of a wrong storage mode.
typed_args <- function(types) {
  lapply(types, function(t) if (toupper(t) == "D") 0 else 0L)
}
call_with <- function(name, args) do.call(.Fortran, c(list(name), args, PACKAGE = "kelvora"))

test_that("R refuses an argument of another storage mode at every position, before the call", {
  for (name in names(expected_routines)) {
    types <- arg_types(name)
    for (k in seq_along(types)) {
      args <- typed_args(types)
      # A double where an integer is expected and the other way round; a logical vector too.
      wrong <- list(if (toupper(types[k]) == "D") 1L else 1, TRUE)
      for (w in wrong) {
        args[[k]] <- w
        expect_error(call_with(name, args),
                     sprintf("wrong type for argument %d in call to %s", k, name), fixed = TRUE)
      }
    }
  }
})

test_that("an integer matrix for datamat and a logical or double vartype are refused", {
  set.seed(3)
  d <- cbind(rep(1:4, each = 3) + rnorm(12) > 2, rep(1:4, each = 3), rep(1:3, 4),
             rep(c(1, 2, 1, 2), each = 3))
  storage.mode(d) <- "integer"  # as.matrix() of an integer data frame
  tabs <- list(b1 = beta(1 / 2, 1:2 / 2), b2 = beta(1, 1:4 / 2))
  grow <- function(datamat, vartype) {
    .Fortran("treegrowth", weight = 0.5, maxdepth = 2L, minchild = 0L, minnode = 0L,
             alpha = 1, n = 12L, ncol = 4L, rowmult = 1L, datamat = datamat, vartype = vartype,
             betatab1 = tabs$b1, betatab2 = tabs$b2, sparetab1 = 0, sparetab2 = 0,
             nodemat = matrix(0L, 12, 2), splitstat = double(3), rootonly = 0L,
             treemat = matrix(0, 3, 10), PACKAGE = "kelvora")
  }
  expect_error(grow(d, 2L), "wrong type for argument 9 in call to treegrowth", fixed = TRUE)
  expect_error(grow(d + 0, TRUE), "wrong type for argument 10", fixed = TRUE)
  expect_error(grow(d + 0, 2), "wrong type for argument 10", fixed = TRUE)
  expect_identical(grow(d + 0, 2L)$rootonly, 0L)

  # A refused call runs nothing: cross-validation would have drawn its folds from R's stream.
  set.seed(11)
  before <- .Random.seed
  expect_error(.Fortran("crossvalidation", gamma = -1, alpha = 0.05, cvmode = -1L, datamat = d,
                        n = 12L, ncol = 4L, nfold = 2L, ntime = 3L, maxdepth = 2L,
                        betatab1 = tabs$b1, betatab2 = tabs$b2, sparetab1 = 0, sparetab2 = 0,
                        minchild = 0L, minnode = 0L, weight = 0.5, vartype = 2L,
                        gammagrid = 0, bestgamma = 0, meanr2 = 0, spare = 0L,
                        PACKAGE = "kelvora"),
               "wrong type for argument 4 in call to crossvalidation", fixed = TRUE)
  expect_identical(.Random.seed, before)
})

test_that("arguments that are never read take any value of their storage mode", {
  d <- cbind(c(1, 2, 4, 8), 1, c(1, 2, 1, 2), c(5, 5, 7, 7))
  nm <- cbind(1L, c(2L, 2L, 3L, 3L))
  odd <- list(d = list(numeric(0), NaN, c(Inf, -1e308), matrix(1, 3, 3)),
              i = list(integer(0), NA_integer_, .Machine$integer.max, -1L, 1:5))
  for (k in 1:5) {
    spare_i <- odd$i[[k]]
    p <- .Fortran("treepredict", n = 4L, ntime = 2L, maxdepth = 2L, unused4 = spare_i,
                  nodemat = nm, datamat = d, fitvec = double(4), termvec = integer(4),
                  NAOK = TRUE, PACKAGE = "kelvora")
    expect_identical(p$fitvec, c(1, 2, 4, 8))
    rows <- .Fortran("nodedata", datamat = d, n = 4L, ncol = 4L, node = 3L, level = 2L,
                     maxdepth = spare_i, nodemat = nm, m = 2L, noderows = matrix(0, 2, 4),
                     NAOK = TRUE, PACKAGE = "kelvora")$noderows
    expect_identical(rows, d[3:4, ])
    s <- .Fortran("splitvec", noderows = d, m = 4L, unused3 = spare_i, unused4 = spare_i,
                  unused5 = spare_i, vartype = 1L, unused7 = spare_i, covcol = 4L,
                  splitno = 1L, nval = 2L, splitvalues = double(2), splitsides = integer(2),
                  NAOK = TRUE, PACKAGE = "kelvora")
    expect_identical(s[c("splitvalues", "splitsides")],
                     list(splitvalues = c(5, 7), splitsides = c(0L, 1L)))
  }
  set.seed(5)
  d <- cbind(rnorm(30), rep(1:10, each = 3), rep(1:3, 10), rep(c(1, 2), each = 15))
  tabs <- list(b1 = beta(1 / 2, 1:8 / 2), b2 = beta(1, 1:16 / 2))
  grown <- lapply(odd$d, function(spare) {
    .Fortran("treegrowth", weight = 0.5, maxdepth = 2L, minchild = 0L, minnode = 0L,
             alpha = 1, n = 30L, ncol = 4L, rowmult = 3L, datamat = d, vartype = 1L,
             betatab1 = tabs$b1, betatab2 = tabs$b2, sparetab1 = spare, sparetab2 = spare,
             nodemat = matrix(0L, 30, 2), splitstat = double(3), rootonly = 0L,
             treemat = matrix(0, 3, 10), NAOK = TRUE, PACKAGE = "kelvora")$treemat
  })
  expect_true(grown[[1]][1, 1] == 1)
  for (g in grown[-1]) expect_identical(g, grown[[1]])
  cv <- lapply(seq_along(odd$d), function(k) {
    set.seed(8)
    .Fortran("crossvalidation", gamma = -1, alpha = 0.5, cvmode = -1L, datamat = d, n = 30L,
             ncol = 4L, nfold = 2L, ntime = 3L, maxdepth = 2L, betatab1 = tabs$b1,
             betatab2 = tabs$b2, sparetab1 = odd$d[[k]], sparetab2 = odd$d[[k]],
             minchild = 0L, minnode = 0L, weight = 0.5, vartype = 1L, gammagrid = 0,
             bestgamma = 0, meanr2 = 0, spare = odd$i[[k]], NAOK = TRUE,
             PACKAGE = "kelvora")$meanr2
  })
  expect_true(is.finite(cv[[1]]))
  for (r in cv[-1]) expect_identical(r, cv[[1]])
})
