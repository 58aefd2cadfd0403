# A depth whose work the machine cannot give, with no address-space limit set: the kernel would
# grant the requests and kill R once they are touched. The cross-validation drivers must end at
# once with an R error that names the depth and the bytes, before they draw (the generator's state
# is unchanged), and a prediction through a node deep in a tree must end with the allocation
# error; the session goes on and its next calls give the usual results. Run in a child process, so
# that a regression kills the child, not this run.

child_script <- '
args <- commandArgs(TRUE)
dyn.load(args[1])
calls <- readRDS(args[2])
out <- lapply(calls, function(call) {
  set.seed(3)
  seed <- .Random.seed
  started <- Sys.time()
  failure <- tryCatch({ call$deep(); NULL }, error = conditionMessage)
  list(failure = failure, seconds = as.numeric(difftime(Sys.time(), started, units = "secs")),
       seed_kept = identical(.Random.seed, seed), nxt = call$shallow())
})
saveRDS(out, args[3])
'

# 32 subjects at 5 times (160 rows). Each case: the call at a depth and what its work needs.
depth_calls <- function() {
  set.seed(11)
  d <- cbind(rnorm(160), rep(1:32, each = 5), rep(1:5, 32), runif(160))
  tabs <- beta_tables(d)
  grid <- c(0, 0.5, 1, 0)  # read up to its first zero after the first entry
  folds <- rep(rep_len(1:4, 32), each = 5)
  cv <- function(D) {
    .Fortran("crossvalidation", -1, 1, 1L, d, 160L, 4L, 4L, 5L, D, tabs$b1, tabs$b2, 0, 0, 0L,
             0L, 0.5, 1L, grid, best = -9, r2 = -9, 0L, PACKAGE = "kelvora")[c("best", "r2")]
  }
  boot <- function(D) {
    .Fortran("threetreesbootcrossvaridation", -1, 1, 1L, d, 160L, 4L, 4L, 5L, D, tabs$b1,
             tabs$b2, 0, 0, 0L, 0L, 0.5, 1L, grid, best = -9, folds = integer(160), 0L,
             PACKAGE = "kelvora")[c("best", "folds")]
  }
  three <- function(D) {
    r <- .Fortran("threetreesthreetreecv", -1, 1, 1L, d, d, d, 160L, 4L, 4L, 5L, D, tabs$b1,
                  tabs$b2, 0, 0, 0L, 0L, 0.5, 1L, grid, grid, grid, b1 = -9, b2 = -9, b3 = -9,
                  r1 = -9, r2 = -9, r3 = -9, ra = -9, folds, folds, folds, 0L,
                  PACKAGE = "kelvora")
    unlist(r[c("b1", "b2", "b3", "r1", "r2", "r3", "ra")])
  }
  # Two rows at times 1 and 2 that end at node 2^30 on level 31: the node-mean tables of a
  # prediction hold 2^30 nodes x 2 times, two tables of 16 GB.
  deep <- matrix(as.integer(rep(2^(0:30), each = 2)), 2, 31)
  pd <- cbind(c(1, 2), c(1, 1), c(1, 2))
  predict <- function(nm) {
    .Fortran("treepredict", 2L, 2L, ncol(nm), 0L, nm, pd, fit = double(2), term = integer(2),
             PACKAGE = "kelvora")[c("fit", "term")]
  }
  slots <- 2^30 - 1
  env <- list2env(list(d = d, tabs = tabs, grid = grid, folds = folds, pd = pd),
                  parent = baseenv())
  environment(cv) <- environment(boot) <- environment(three) <- environment(predict) <- env
  list(crossvalidation = list(deep = function() cv(30L), shallow = function() cv(4L),
                              need = 33 * slots, message = "^maxdepth 30 needs 35433480159 bytes"),
       threetreesbootcrossvaridation = list(deep = function() boot(30L),
                                            shallow = function() boot(4L), need = 33 * slots,
                                            message = "^maxdepth 30 needs 35433480159 bytes"),
       threetreesthreetreecv = list(deep = function() three(30L), shallow = function() three(4L),
                                    need = 49 * slots,
                                    message = "^maxdepth 30 needs 52613349327 bytes"),
       treepredict = list(deep = function() predict(deep), shallow = function() predict(deep[, 1:3]),
                          need = 2 * 8 * 2^31,
                          message = "^At line [0-9]+ of file kelvora_program\nError allocating"))
}

test_that("a depth the machine cannot give is an R error at once, and the session goes on", {
  skip_if_not(file.exists("/proc/meminfo"), "the kernel's memory figures")
  calls <- depth_calls()
  calls <- calls[vapply(calls, function(call) call$need > available_bytes(), logical(1))]
  if (!length(calls)) skip("this machine can give every call's work")
  child <- run_child(child_script, calls)
  expect_identical(child$status, 0L)
  for (name in names(calls)) {
    got <- child$result[[name]]
    expect_type(got$failure, "character")
    expect_match(got$failure, calls[[name]]$message, label = name)
    expect_lt(got$seconds, 1)
    expect_true(got$seed_kept, label = name)
    set.seed(3)
    expect_identical(got$nxt, calls[[name]]$shallow(), label = name)
  }
  if ("crossvalidation" %in% names(calls)) {
    expect_match(child$result$crossvalidation$failure,
                 "\\(33 for each of its 2\\^30 - 1 node slots\\), more than the [0-9]+ bytes")
  }
})
