# Requests too large for the process: a child R process, its address space limited to 2 GB, asks
# threetreesthreetreecv for the fold trees of 20 subjects at maxdepth 30 (three split-statistics
# tables of 2^30 - 1 doubles, 25.8 GB), and treepredict for the node means of a tree with a node
# on level 31 (two tables of 2^30 nodes x 2 times, 16 GB each). The calls must end at once with
# an R error, the first naming the depth and the bytes, the second carrying the library's
# allocation diagnostic, and the session must go on: its next call gives the results that this
# process gets for the same call.

child_script <- '
args <- commandArgs(TRUE)
dyn.load(args[1])
run_cv <- readRDS(args[2])
started <- Sys.time()
failure <- tryCatch({ run_cv(30L); NULL }, error = function(e) e)
seconds <- as.numeric(difftime(Sys.time(), started, units = "secs"))
deep <- matrix(as.integer(rep(2^(0:30), each = 2)), 2, 31)
predicted <- tryCatch({
  .Fortran("treepredict", 2L, 2L, 31L, 0L, deep, cbind(c(1, 2), c(1, 1), c(1, 2)),
           double(2), integer(2), PACKAGE = "kelvora")
  NULL
}, error = function(e) e)
saveRDS(list(failure = failure, seconds = seconds, predicted = predicted, nxt = run_cv(4L)),
        args[3])
'

# The unpruned evaluation on three data sets, with folds drawn after set.seed(5); the grids are
# read in the tune setting only. The function carries its data to the child.
make_run_cv <- function() {
  old <- get0(".Random.seed", globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
  sets <- lapply(1:3, function(k) make_data(40 + k, 1:20, 4))
  sets <- lapply(sets, function(d) d[order(d[, 2], d[, 3]), ])
  f <- function(maxdepth) {
    set.seed(5)
    r <- .Fortran("threetreesthreetreecv", -1, 0.05, -1L, sets[[1]], sets[[2]], sets[[3]],
                  nrow(sets[[1]]), ncol(sets[[1]]), 4L, 4L, maxdepth, tabs$b1, tabs$b2, 0, 0,
                  2L, 4L, 0.5, c(1L, 2L, 1L), 0, 0, 0, bg1 = 9, bg2 = 9, bg3 = 9, r1 = 0,
                  r2 = 0, r3 = 0, ra = 0, integer(80), integer(80), integer(80), 0L,
                  PACKAGE = "kelvora")
    unlist(r[c("bg1", "bg2", "bg3", "r1", "r2", "r3", "ra")])
  }
  environment(f) <- list2env(list(sets = sets, tabs = beta_tables(sets[[1]])),
                             parent = baseenv())
  f
}

test_that("a failed allocation is an R error, and the session's next call works", {
  skip_if_not(Sys.info()[["sysname"]] == "Linux", "address-space limit of a child process")
  run_cv <- make_run_cv()
  child <- run_child(child_script, run_cv, limit = "ulimit -v 2097152")
  expect_identical(child$status, 0L)
  r <- child$result
  expect_s3_class(r$failure, "error")
  msg <- conditionMessage(r$failure)
  expect_match(msg, paste("^maxdepth 30 needs 25769803752 bytes of work \\(24 for each of its",
                          "2\\^30 - 1 node slots\\), more than the [0-9]+ bytes this machine"))
  expect_lt(r$seconds, 5)
  expect_s3_class(r$predicted, "error")
  expect_match(conditionMessage(r$predicted), paste0(
    "^At line [0-9]+ of file kelvora_program\nError allocating 17179869184 bytes: ",
    "Cannot allocate memory$"))
  expect_identical(r$nxt, local({
    old <- get0(".Random.seed", globalenv())
    on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
    run_cv(4L)
  }))
  expect_true(all(is.finite(r$nxt)))
})
