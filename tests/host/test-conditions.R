# R's own conditions raised while a long call polls for interrupts reach the caller unchanged:
# the error of a time limit is caught by tryCatch(error =) (not turned into an interrupt, and not
# handed to options(error =)), Ctrl-C is caught by tryCatch(interrupt =), and an interrupt that a
# calling handler resumes lets the call go on to the results of an uninterrupted call. Checked on
# a growth and on routines that draw; the next call always gives the usual results.
#
# Ctrl-C and options(error = function() q(status = 3)) would end this session, so those run in a
# child R process that sends itself SIGINT while its call runs, and must end with status 0.

child_script <- '
args <- commandArgs(TRUE)
dyn.load(args[1])
calls <- readRDS(args[2])
options(error = function() q(status = 3))
# No compilation of these functions on a later call: a SIGINT must find the routine running.
compiler::enableJIT(0)
# SIGINT to this process `after` seconds from now, sent by a shell in the background. The whole
# command goes to the background: system(wait = FALSE) backgrounds only its last command, and R
# ignores SIGINT while it waits for the shell.
interrupt_in <- function(after) {
  system(sprintf("(sleep %.2f; kill -INT %d)", after, Sys.getpid()), wait = FALSE)
}
caught <- function(expr) {
  tryCatch({ expr; "returned" },
           error = function(e) paste("error:", conditionMessage(e)),
           interrupt = function(e) "interrupt")
}
out <- list()
for (name in names(calls)) {
  call <- calls[[name]]
  out[[name]] <- list(
    time_limit = caught({ setTimeLimit(elapsed = 0.2, transient = TRUE); call$long() }),
    ctrl_c = { setTimeLimit(); interrupt_in(0.4); caught(call$long()) },
    after = call$short())
  # A handler that resumes the interrupt: the call goes on to its usual results.
  signalled <- 0L
  interrupt_in(0.3)
  resumed <- withCallingHandlers(call$medium(), interrupt = function(c) {
    signalled <<- signalled + 1L
    invokeRestart("resume")
  })
  Sys.sleep(0.5)  # no SIGINT may be left in flight
  out[[name]]$resumed <- resumed
  out[[name]]$signalled <- signalled
  out[[name]]$uninterrupted <- call$medium()
}
saveRDS(out, args[3])
'

# 60 subjects at 5 times with one nominal covariate of k categories: 2^(k-1) - 1 candidate splits
# at every node, seconds of work for k around 25.
nominal <- function(nsubj, k, seed = k) {
  set.seed(seed)
  cbind(rnorm(nsubj * 5), rep(seq_len(nsubj), each = 5), rep(1:5, nsubj),
        rep(rep_len(seq_len(k), nsubj), each = 5))
}

# Each routine on data sets that take it long enough (long, for the time limit 0.2 s and Ctrl-C
# 0.4 s into the call), medium (for Ctrl-C 0.3 s into the call) and no time (short); the drawing
# ones draw their folds after set.seed(1). Long and medium grow their number of categories until,
# uninterrupted, they last five times as long as the wait before their last signal on this
# machine (measured once for both tests): the calls run later, when the machine may be less busy
# than when they were timed. The functions carry their data to the child.
condition_calls <- local({
  calls <- NULL
  function() {
    if (is.null(calls)) calls <<- condition_calls_sized()
    calls
  }
})

condition_calls_sized <- function() {
  grow <- function(d) {
    tabs <- beta_tables(d)
    .Fortran("treegrowth", 0.5, 2L, 1L, 1L, 1, nrow(d), ncol(d), 1L, d, 2L, tabs$b1, tabs$b2,
             0, 0, nodemat = matrix(0L, nrow(d), 2), splitstat = double(3), rootonly = 0L,
             treemat = matrix(0, 3, 10), PACKAGE = "kelvora")[15:18]
  }
  cv <- function(d) {
    tabs <- beta_tables(d)
    set.seed(1)
    r <- .Fortran("crossvalidation", -1, 0.5, -1L, d, nrow(d), ncol(d), 3L, 5L, 2L, tabs$b1,
                  tabs$b2, 0, 0, 1L, 1L, 0.5, 2L, c(0, 0), best = -9, r2 = -9, 0L,
                  PACKAGE = "kelvora")[c("best", "r2")]
    c(r, list(seed = get(".Random.seed", globalenv())))
  }
  three <- function(d) {
    tabs <- beta_tables(d)
    set.seed(1)
    r <- .Fortran("threetreesthreetreecv", -1, 0.5, -1L, d, d, d, nrow(d), ncol(d), 3L, 5L, 2L,
                  tabs$b1, tabs$b2, 0, 0, 1L, 1L, 0.5, 2L, c(0, 0), c(0, 0), c(0, 0),
                  b1 = -9, b2 = -9, b3 = -9, r1 = -9, r2 = -9, r3 = -9, ra = -9, 0L, 0L, 0L, 0L,
                  PACKAGE = "kelvora")
    c(r[c("b1", "b2", "b3", "r1", "r2", "r3", "ra")], list(seed = get(".Random.seed", globalenv())))
  }
  env <- list2env(list(beta_tables = beta_tables), parent = baseenv())
  environment(grow) <- environment(cv) <- environment(three) <- env
  on_data <- function(f, d) {
    call <- function() f(d)
    environment(call) <- list2env(list(f = f, d = d), parent = baseenv())
    call
  }
  # From the numbers of categories that take a few seconds (long) and about a second (medium) on
  # the machines of this project; `seed` NULL seeds each data set with its k.
  routine <- function(name, f, long, medium, seed = NULL) {
    sized <- function(from, need, what) {
      make <- function(k) on_data(f, nominal(60, k, if (is.null(seed)) k else seed))
      found <- lasting_call(make, from, need, what = paste(name, what), to = 31L)
      timing_log("conditions %s %s: %d categories, %.2f s uninterrupted; %s", name, what,
                 found$size, found$seconds, tried_text(found$tried))
      make(found$size)
    }
    list(long = sized(long, need = 5 * 0.4, "long"), medium = sized(medium, 5 * 0.3, "medium"),
         short = on_data(f, nominal(12, 4)))
  }
  list(treegrowth = routine("treegrowth", grow, 25, 24),
       crossvalidation = routine("crossvalidation", cv, 26, 25, seed = 5),
       threetreesthreetreecv = routine("threetreesthreetreecv", three, 23, 21))
}

test_that("conditions raised while a call polls reach the caller as R raised them", {
  skip_on_os("windows")
  calls <- condition_calls()
  child <- run_child(child_script, calls)
  # Status 3 would be options(error =) called for a condition that a handler had caught.
  expect_identical(child$status, 0L)
  r <- child$result
  expect_setequal(names(r), names(calls))
  for (name in names(calls)) {
    got <- r[[name]]
    expect_identical(got$time_limit, "error: reached elapsed time limit", label = name)
    expect_identical(got$ctrl_c, "interrupt", label = name)
    expect_identical(got$after, calls[[name]]$short(), label = name)
    expect_gte(got$signalled, 1L, label = name)
    expect_identical(got$resumed, got$uninterrupted, label = name)
  }
})

test_that("tryCatch(error =) catches a time limit in this session, and the next call works", {
  calls <- condition_calls()
  for (name in names(calls)) {
    expected <- calls[[name]]$short()
    e <- tryCatch({
      setTimeLimit(elapsed = 0.2, transient = TRUE)
      calls[[name]]$long()
      NULL
    }, error = identity)
    setTimeLimit()
    expect_s3_class(e, "error")
    expect_identical(conditionMessage(e), "reached elapsed time limit", label = name)
    expect_identical(calls[[name]]$short(), expected, label = name)
  }
})
