# At a deep maxdepth the work over every node slot (clearing and walking the tables, the pruning
# sequence, fold scoring, node-mean tables) runs for seconds on a tree of a few nodes. Ctrl-C must
# still end such a call within a second of the signal, and setTimeLimit() within a second of its
# limit, also when the call is the first of a fresh R process (R notices a time limit only at some
# of its checks, so the library must ask often). Each case runs as the first call of a child R
# process: Ctrl-C there is sent to the child by a shell it starts in the background.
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
case <- input$case
compiler::enableJIT(0)
outcome <- function(expr) {
  tryCatch({ expr; "returned" },
           error = function(e) paste("error:", conditionMessage(e)),
           interrupt = function(e) "interrupt")
}
now <- function() as.numeric(Sys.time())
if (input$mode == "limit") {
  started <- now()
  setTimeLimit(elapsed = case$after, transient = TRUE)
  got <- outcome(case$call())
  setTimeLimit()
  out <- list(got = got, late = now() - (started + case$after))
} else {
  # The whole command in the background: system(wait = FALSE) backgrounds only its last one.
  # The shell notes the time just before it sends the signal.
  sent_at <- tempfile()
  system(sprintf("(sleep %.3f; date +%%s.%%N > %s; kill -INT %d)", case$after, shQuote(sent_at),
                 Sys.getpid()), wait = FALSE)
  got <- outcome(case$call())
  ended <- now()
  # A call that ended otherwise leaves the signal to be met here.
  if (got != "interrupt") outcome(Sys.sleep(case$after + 1.5))
  sent <- if (file.exists(sent_at)) as.numeric(readLines(sent_at)) else NA_real_
  out <- list(got = got, late = ended - sent)
}
saveRDS(out, args[3])
'

# 32 subjects at 5 times (160 rows) and depth D: each call below takes seconds uninterrupted at
# depth 24 or so, the work of its 2^D - 1 node slots, while its tree has a few nodes. Gives the
# call `name`, carrying only its own data to the child.
deep_call <- function(D, name) {
  set.seed(11)
  d <- cbind(rnorm(160), rep(1:32, each = 5), rep(1:5, 32), runif(160))
  tabs <- beta_tables(d)
  # A full tree of 31 splits on levels 1..5 (row i in leaf (i - 1) %% 32), given as a tree of
  # depth D: its pruning sequence has 31 steps, each a walk over every node slot.
  leaf <- (seq_len(160) - 1L) %% 32L
  nodemat <- matrix(0L, 160, D)
  for (L in 1:6) nodemat[, L] <- as.integer(2^(L - 1) + leaf %/% 2^(6 - L))
  # Made only when the call that takes it is wanted: 2^D - 1 doubles.
  delayedAssign("splitstat", replace(double(2^D - 1), 1:31, 1 + 1 / (1:31)))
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
  uses <- list(cvtreepruning = c("D", "nodemat", "splitstat"), treepredict = c("D", "deep", "d"),
               crossvalidation = c("D", "d", "tabs", "grid"),
               threetreesthreetreecv = c("D", "d", "tabs", "grid"))
  call <- calls[[name]]
  environment(call) <- list2env(mget(uses[[name]], environment()), parent = baseenv())
  call
}

# A call deepened from `depth` until it lasts three seconds, with the time a third of the way in.
# The case keeps its depth, not its data: the call is made again for each run.
sized_case <- function(name, depth, headstart = TRUE, peak = NA_real_) {
  found <- lasting_call(function(D) deep_call(D, name), depth, need = 3, what = name,
                        to = 28L, headstart = headstart, peak = peak)
  list(depth = found$size, seconds = found$seconds, after = found$seconds / 3, peak = found$peak,
       tried = found$tried)
}

# Each call from the depth at which it lasts a few seconds on a machine whose fresh memory is
# slow, sized once for both tests; a call that cannot be made long enough keeps its error.
deep_case <- local({
  from <- c(cvtreepruning = 24L, treepredict = 24L, crossvalidation = 24L,
            threetreesthreetreecv = 22L)
  cases <- list()
  function(name) {
    if (is.null(cases[[name]])) {
      cases[[name]] <<- tryCatch(sized_case(name, from[[name]]), error = identity)
    }
    cases[[name]]
  }
})
deep_names <- c("cvtreepruning", "treepredict", "crossvalidation", "threetreesthreetreecv")

# Runs a case with Ctrl-C or the time limit (`mode` "signal" or "limit") a third of the way in.
# A call that returned before the signal or the limit came, or as it came (within the 0.2 s in
# which a library that polls may not have asked R yet), ran faster than when it was timed (the
# machine less busy by then): it is sized again from one depth deeper and run once more, and that
# run counts. A call that returned later, or ended otherwise, is never run again.
interrupted <- function(mode, name) {
  case <- deep_case(name)
  if (inherits(case, "error")) return(list(case = case))
  run <- function(case) {
    child <- run_child(child_script, list(mode = mode, case = c(case, list(
      call = deep_call(case$depth, name)))))
    c(child$result, list(status = child$status, case = case))
  }
  r <- run(case)
  if (r$got == "returned" && isTRUE(r$late < 0.2)) {
    early <- sprintf("returned %.2f s after its %s at depth %d, sized again: ", r$late, mode,
                     case$depth)
    case <- tryCatch(sized_case(name, case$depth + 1L, headstart = FALSE, peak = case$peak),
                     error = function(e) simpleError(paste0(name, " ", early, conditionMessage(e))))
    if (inherits(case, "error")) return(list(case = case))
    case$early <- early
    r <- run(case)
  }
  r
}

# What a failure shows: the case's depth, its uninterrupted time, when the signal or the limit
# came and how long after it the call ended (a negative time: before it), and a first run that
# returned too soon.
case_label <- function(name, r, what) {
  sprintf("%s (%sdepth %d, %.2f s uninterrupted, %s %.2f s in, ended %.2f s after it)", name,
          if (is.null(r$case$early)) "" else r$case$early, r$case$depth, r$case$seconds, what,
          r$case$after, r$late)
}

check_interrupted <- function(mode, what, expected) {
  for (name in deep_names) {
    r <- tryCatch(interrupted(mode, name), error = function(e) {
      list(case = simpleError(paste0(name, ": ", conditionMessage(e))))
    })
    if (inherits(r$case, "error")) {
      timing_log("%s %s", mode, conditionMessage(r$case))
      fail(conditionMessage(r$case))
      next
    }
    label <- case_label(name, r, what)
    timing_log("%s %s: %s; %s", mode, label, r$got, tried_text(r$case$tried))
    expect_identical(r$status, 0L, label = label)
    expect_identical(r$got, expected, label = label)
    expect_lt(r$late, 1, label = label)
  }
}

test_that("Ctrl-C ends a call at a deep maxdepth within a second of the signal", {
  skip_on_os("windows")
  check_interrupted("signal", "Ctrl-C", "interrupt")
})

test_that("setTimeLimit() ends the first call of a fresh R process within a second of the limit", {
  skip_on_os("windows")
  check_interrupted("limit", "limit", "error: reached elapsed time limit")
})
