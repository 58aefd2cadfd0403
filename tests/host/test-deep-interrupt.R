# At a deep maxdepth the work over every node slot (clearing and walking the tables, the pruning
# sequence, fold scoring, node-mean tables) runs for seconds on a tree of a few nodes. Ctrl-C must
# still end such a call within a second of the signal, and setTimeLimit() within a second of its
# limit, also when the call is the first of a fresh R process (R notices a time limit only at some
# of its checks, so the library must ask often). Each case runs in a child R process: Ctrl-C there
# is sent by the child to itself while its call runs.
#
# How long a call at a given depth lasts depends on the machine (the first touches of fresh
# memory, mostly), so each call is first deepened until, uninterrupted, it lasts at least three
# seconds on this machine, and the signal or the limit comes a third of the way into it: the call
# is still running then, and a stretch without a poll would leave it running for more than the
# second it is allowed.

child_script <- '
args <- commandArgs(TRUE)
dyn.load(args[1])
input <- readRDS(args[2])
compiler::enableJIT(0)
outcome <- function(expr) {
  tryCatch({ expr; "returned" },
           error = function(e) paste("error:", conditionMessage(e)),
           interrupt = function(e) "interrupt")
}
now <- function() as.numeric(Sys.time())
sent_at <- tempfile()
out <- lapply(input$cases, function(case) {
  if (input$mode == "limit") {
    # The first call of this process.
    started <- now()
    setTimeLimit(elapsed = case$after, transient = TRUE)
    got <- outcome(case$call())
    setTimeLimit()
    return(list(got = got, late = now() - (started + case$after)))
  }
  # The whole command in the background: system(wait = FALSE) backgrounds only its last one.
  # The shell notes the time just before it sends the signal.
  unlink(sent_at)
  system(sprintf("(sleep %.3f; date +%%s.%%N > %s; kill -INT %d)", case$after, sent_at,
                 Sys.getpid()), wait = FALSE)
  got <- outcome(case$call())
  ended <- now()
  # A call that returned before it asked R about the signal leaves it to be met here.
  if (got == "returned") outcome(Sys.sleep(case$after + 1.5))
  sent <- if (file.exists(sent_at)) as.numeric(readLines(sent_at)) else NA_real_
  list(got = got, late = ended - sent)
})
saveRDS(out, args[3])
'

# 32 subjects at 5 times (160 rows) and depth D: each call below takes seconds uninterrupted at
# depth 24 or so, the work of its 2^D - 1 node slots, while its tree has a few nodes.
deep_calls <- function(D) {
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
  # Each call carries only its own data to the child.
  uses <- list(cvtreepruning = c("D", "nodemat", "splitstat"), treepredict = c("D", "deep", "d"),
               crossvalidation = c("D", "d", "tabs", "grid"),
               threetreesthreetreecv = c("D", "d", "tabs", "grid"))
  data <- environment()
  for (name in names(calls)) {
    environment(calls[[name]]) <- list2env(mget(uses[[name]], data), parent = baseenv())
  }
  calls
}

# Each call deepened until it lasts three seconds (measured once for both tests), from the depth
# at which it lasts a few seconds on a machine whose fresh memory is slow; the time a third of
# the way in.
deep_cases <- local({
  cases <- NULL
  function() {
    if (is.null(cases)) {
      from <- c(cvtreepruning = 24L, treepredict = 24L, crossvalidation = 24L,
                threetreesthreetreecv = 22L)
      cases <<- lapply(setNames(nm = names(from)), function(name) {
        found <- lasting_call(function(D) deep_calls(D)[[name]], from[[name]], need = 3,
                              what = name, to = 28L)
        list(call = deep_calls(found$size)[[name]], depth = found$size, seconds = found$seconds,
             after = found$seconds / 3, tried = found$tried)
      })
    }
    cases
  }
})

# What a failure shows: the case's depth, its uninterrupted time and when the signal came.
case_label <- function(name, case, what) {
  sprintf("%s (depth %d, %.2f s uninterrupted, %s %.2f s in)", name, case$depth, case$seconds,
          what, case$after)
}

test_that("Ctrl-C ends a call at a deep maxdepth within a second of the signal", {
  skip_on_os("windows")
  cases <- deep_cases()
  child <- run_child(child_script, list(mode = "signal", cases = cases))
  expect_identical(child$status, 0L)
  for (name in names(cases)) {
    got <- child$result[[name]]
    label <- case_label(name, cases[[name]], "Ctrl-C")
    timing_log("signal %s: %s, ended %.2f s after the signal; %s", label, got$got, got$late,
               tried_text(cases[[name]]$tried))
    expect_identical(got$got, "interrupt", label = label)
    expect_lt(got$late, 1, label = label)
  }
})

test_that("setTimeLimit() ends the first call of a fresh R process within a second of the limit", {
  skip_on_os("windows")
  cases <- deep_cases()
  for (name in names(cases)) {
    child <- run_child(child_script, list(mode = "limit", cases = cases[name]))
    got <- child$result[[1]]
    label <- case_label(name, cases[[name]], "limit")
    timing_log("limit %s: %s, ended %.2f s after the limit; %s", label, got$got, got$late,
               tried_text(cases[[name]]$tried))
    expect_identical(child$status, 0L)
    expect_identical(got$got, "error: reached elapsed time limit", label = label)
    expect_lt(got$late, 1, label = label)
  }
})
