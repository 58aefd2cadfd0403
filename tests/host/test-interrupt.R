# Ctrl-C during a long call: a child R process grows a tree on a nominal covariate of k
# categories (2^(k-1) - 1 candidate splits at every node), receives SIGINT half a second in, and
# must end the call within a second with R's interrupt condition; its next call gives the usual
# tree. k grows from 25 until the growth, uninterrupted, lasts three seconds on this machine:
# still running at the signal, and for more than the second it is allowed after it.

child_script <- '
args <- commandArgs(TRUE)
dyn.load(args[1])
calls <- readRDS(args[2])
compiler::enableJIT(0)
out <- args[3]
# Written aside and renamed, as the result is below.
writeLines(as.character(Sys.getpid()), paste0(out, ".pid.tmp"))
file.rename(paste0(out, ".pid.tmp"), paste0(out, ".pid"))
outcome <- tryCatch({ calls$long(); "returned" },
                    interrupt = function(e) paste(class(e), collapse = " "))
ended <- Sys.time()
# Written aside and renamed: the parent reads the result as soon as its name exists.
saveRDS(list(outcome = outcome, ended = ended, nxt = calls$nxt()), paste0(out, ".tmp"))
file.rename(paste0(out, ".tmp"), out)
'

# The growth of a tree of depth 2 on `nsubj` subjects at 5 times with one nominal covariate of k
# categories, as a call that carries its data.
nominal_growth <- function(nsubj, k) {
  call <- function() {
    set.seed(k)
    d <- cbind(stats::rnorm(nsubj * 5), rep(seq_len(nsubj), each = 5), rep(1:5, nsubj),
               rep(rep_len(seq_len(k), nsubj), each = 5))
    N <- length(unique(d[, 2])); T <- max(d[, 3])
    .Fortran("treegrowth", 0.5, 2L, 1L, 1L, 1, nrow(d), ncol(d), 1L, d, 2L,
             beta(0.5, seq_len(N - 2) / 2), beta((T - 1) / 2, seq_len((T - 1) * (N - 2)) / 2),
             0, 0, nodemat = matrix(0L, nrow(d), 2), splitstat = double(3), rootonly = 0L,
             treemat = matrix(0, 3, 10), PACKAGE = "kelvora")[15:18]
  }
  environment(call) <- list2env(list(nsubj = nsubj, k = k), parent = baseenv())
  call
}

wait_for <- function(path, seconds) {
  limit <- Sys.time() + seconds
  while (!file.exists(path) && Sys.time() < limit) Sys.sleep(0.05)
  file.exists(path)
}

test_that("SIGINT ends a long growth with R's interrupt condition, and the next call works", {
  skip_on_os("windows")
  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  found <- lasting_call(function(k) nominal_growth(50, k), 25, need = 3, what = "treegrowth",
                        to = 31L)
  script <- file.path(dir, "child.R")
  input <- file.path(dir, "input.rds")
  out <- file.path(dir, "result.rds")
  writeLines(child_script, script)
  saveRDS(list(long = nominal_growth(50, found$size), nxt = nominal_growth(12, 4)), input)
  system2(file.path(R.home("bin"), "Rscript"),
          shQuote(c(script, Sys.getenv("KELVORA_SO"), input, out)),
          stdout = file.path(dir, "stdout"), stderr = file.path(dir, "stderr"), wait = FALSE)
  if (!wait_for(paste0(out, ".pid"), 30)) stop("the child did not start its call")
  pid <- as.integer(readLines(paste0(out, ".pid")))
  # A child that does not report back is not left running beside the tests that follow (it is
  # still this test's child when its command line names this test's script).
  on.exit({
    cmdline <- sprintf("/proc/%d/cmdline", pid)
    args <- if (file.exists(cmdline)) readBin(cmdline, "raw", 65536) else raw(0)
    if (!file.exists(out) && grepl(script, rawToChar(args[args != 0]), fixed = TRUE)) {
      tools::pskill(pid, tools::SIGKILL)
    }
  }, add = TRUE, after = FALSE)
  Sys.sleep(0.5)
  sent <- Sys.time()
  tools::pskill(pid, tools::SIGINT)
  if (!wait_for(out, 30)) stop("the child did not report back")
  r <- readRDS(out)
  label <- sprintf("treegrowth (%d categories, %.2f s uninterrupted, SIGINT 0.5 s in)",
                   found$size, found$seconds)
  late <- as.numeric(difftime(r$ended, sent, units = "secs"))
  timing_log("interrupt %s: %s, ended %.2f s after the signal; %s", label, r$outcome, late,
             tried_text(found$tried))
  expect_identical(r$outcome, "interrupt condition", label = label)
  # The polls ask R every 20 ms.
  expect_lt(late, 1, label = label)
  d <- local({
    set.seed(4)
    cbind(rnorm(60), rep(1:12, each = 5), rep(1:5, 12), rep(rep_len(1:4, 12), each = 5))
  })
  ref <- kcall("treegrowth", 0.5, 2L, 1L, 1L, 1, nrow(d), ncol(d), 1L, d, 2L,
               beta(0.5, (1:10) / 2), beta(2, (1:40) / 2), 0, 0,
               nodemat = matrix(0L, nrow(d), 2), splitstat = double(3), rootonly = 0L,
               treemat = matrix(0, 3, 10))[15:18]
  expect_identical(r$nxt, ref)
  expect_identical(ref$rootonly, 0L)
})
