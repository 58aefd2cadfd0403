# At a deep maxdepth the work over every node slot (clearing and walking the tables, the pruning
# sequence, fold scoring, node-mean tables) runs for seconds on a tree of a few nodes. Ctrl-C must
# still end such a call within a second of the signal, and setTimeLimit() within a second of its
# limit, also when the call is the first of a fresh R process (R notices a time limit only at some
# of its checks, so the library must ask often). Each case runs in a child R process: Ctrl-C there
# is sent by the child to itself while its call runs.

child_script <- '
args <- commandArgs(TRUE)
dyn.load(args[1])
input <- readRDS(args[2])
compiler::enableJIT(0)
call <- input$calls[[1]]
outcome <- function(expr) {
  tryCatch({ expr; "returned" },
           error = function(e) paste("error:", conditionMessage(e)),
           interrupt = function(e) "interrupt")
}
if (input$mode == "limit") {
  # The first call of this process.
  started <- proc.time()[[3]]
  setTimeLimit(elapsed = input$after, transient = TRUE)
  got <- outcome(call())
  setTimeLimit()
  out <- list(got = got, seconds = proc.time()[[3]] - started)
} else {
  out <- lapply(input$calls, function(call) {
    started <- proc.time()[[3]]
    # The whole command in the background: system(wait = FALSE) backgrounds only its last one.
    system(sprintf("(sleep %.2f; kill -INT %d)", input$after, Sys.getpid()), wait = FALSE)
    got <- outcome(call())
    seconds <- proc.time()[[3]] - started
    # A call that returned before it asked R about the signal leaves it to be met here.
    if (got == "returned") outcome(Sys.sleep(1.5))
    list(got = got, seconds = seconds)
  })
}
saveRDS(out, args[3])
'

# 32 subjects at 5 times (160 rows) and depth 24: each call below takes seconds uninterrupted, the
# work of its 2^24 - 1 node slots, while its tree has a few nodes.
deep_calls <- function(D = 24L) {
  set.seed(11)
  d <- cbind(rnorm(160), rep(1:32, each = 5), rep(1:5, 32), runif(160))
  tabs <- beta_tables(d)
  # A full tree of 31 splits on levels 1..5 (row i in leaf (i - 1) %% 32), given as a tree of
  # depth D: its pruning sequence has 31 steps, each a walk over every node slot.
  leaf <- (seq_len(160) - 1L) %% 32L
  nodemat <- matrix(0L, 160, D)
  for (L in 1:6) nodemat[, L] <- as.integer(2^(L - 1) + leaf %/% 2^(6 - L))
  splitstat <- double(2^D - 1)
  splitstat[1:31] <- 1 + 1 / (1:31)
  # Half the rows end at node 2^D - 1, on level D: the node-mean tables hold every slot.
  deep <- matrix(rep(as.integer(2^(0:(D - 1))), each = 160), 160, D)
  deep[81:160, ] <- rep(as.integer(2^(1:D) - 1), each = 80)
  grid <- c(0, 0.5, 1, 0)
  calls <- list(
    cvtreepruning = function() {
      .Fortran("cvtreepruning", 0L, 160L, 1, -1, 1L, D, nodemat, splitstat,
               double(2^(D - 1) - 1), PACKAGE = "kelvora")
    },
    treepredict = function() {
      .Fortran("treepredict", 160L, 5L, D, 0L, deep, d, double(160), integer(160),
               PACKAGE = "kelvora")
    },
    crossvalidation = function() {
      set.seed(1)
      .Fortran("crossvalidation", 0.5, 1, -1L, d, 160L, 4L, 5L, 5L, D, tabs$b1, tabs$b2, 0, 0,
               0L, 0L, 0.5, 1L, grid, -9, -9, 0L, PACKAGE = "kelvora")
    },
    threetreesthreetreecv = function() {
      set.seed(1)
      .Fortran("threetreesthreetreecv", 0.5, 1, -1L, d, d, d, 160L, 4L, 5L, 5L, D, tabs$b1,
               tabs$b2, 0, 0, 0L, 0L, 0.5, 1L, grid, grid, grid, -9, -9, -9, -9, -9, -9, -9, 0L,
               0L, 0L, 0L, PACKAGE = "kelvora")
    })
  env <- list2env(list(d = d, tabs = tabs, D = D, nodemat = nodemat, splitstat = splitstat,
                       deep = deep, grid = grid), parent = baseenv())
  for (name in names(calls)) environment(calls[[name]]) <- env
  calls
}

test_that("Ctrl-C ends a call at a deep maxdepth within a second of the signal", {
  skip_on_os("windows")
  calls <- deep_calls()
  child <- run_child(child_script, list(mode = "signal", calls = calls, after = 1))
  expect_identical(child$status, 0L)
  for (name in names(calls)) {
    got <- child$result[[name]]
    expect_identical(got$got, "interrupt", label = name)
    expect_lt(got$seconds, 1 + 1, label = name)
  }
})

test_that("setTimeLimit() ends the first call of a fresh R process within a second of the limit", {
  skip_on_os("windows")
  calls <- deep_calls()
  for (name in names(calls)) {
    child <- run_child(child_script, list(mode = "limit", calls = calls[name], after = 1))
    expect_identical(child$status, 0L)
    expect_identical(child$result$got, "error: reached elapsed time limit", label = name)
    expect_lt(child$result$seconds, 1 + 1, label = name)
  }
})
