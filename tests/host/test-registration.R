# Registration: exactly the built routines under .Fortran with their argument counts, nothing
# under the other interfaces, and no route to unregistered symbols.
expected_routines <- c(
  treegrowth = 18, cvtreepruning = 9, crossvalidation = 21, gammatreepruning = 8,
  treepredict = 8, nodedata = 9, splitvec = 12, threetreesbootstrap = 7,
  threetreesboottreegrowth = 20, threetreesbootcvtreepruning = 9,
  threetreesbootcrossvaridation = 21, threetreesbootgammatreepruning = 11,
  threetreesboottreepredict = 11,
  threetreestreegrowth = 18, threetreescvtreepruning = 9, threetreesthreetreecv = 33,
  threetreesgammatreepruning = 8,
  threetreestreepredict = 8, threetreesnodedata = 8, threetreessplitvec = 12
)

test_that("only the built routines are registered, under .Fortran", {
  reg <- getDLLRegisteredRoutines(kelvora_dll)
  expect_length(reg$.C, 0)
  expect_length(reg$.Call, 0)
  expect_length(reg$.External, 0)
  f <- reg$.Fortran
  expect_identical(names(f), names(expected_routines))
  nargs <- vapply(f, function(r) r$numParameters, integer(1))
  expect_identical(unname(nargs), unname(as.integer(expected_routines)))
})

test_that("exported but unregistered names cannot be called", {
  u <- 0
  expect_error(.Fortran("unifrand", u = u, PACKAGE = "kelvora"))
  expect_error(.Fortran("getrngstate", PACKAGE = "kelvora"))
  expect_false(is.loaded("unifrand_", PACKAGE = "kelvora"))
})
