# Runs the host tests: loads the built kelvora.so into R, as the package would, and calls its
# routines through .Fortran with R's own allocations, with guard bytes checked on every call.
# Ends with one summary line (tests ran and passed, and whether the run stopped before its end)
# that `make test` collects; ctest runs it through run.sh, which fails a run that ends without it.
args <- commandArgs(trailingOnly = TRUE)
so <- normalizePath(if (length(args)) args[[1]] else "build/kelvora.so", mustWork = TRUE)
options(CBoundsCheck = TRUE, warn = 1)
Sys.setenv(KELVORA_SO = so)
# The tests match R's messages in English, compare numbers as R writes them by default, and replay
# draws with R's default generator, in this session and in the child processes it starts: none of
# that is left to a profile or the environment the run was started from.
Sys.setLanguage("en")
options(OutDec = ".", scipen = 0)
RNGkind("Mersenne-Twister", "Inversion", "Rejection")
suppressPackageStartupMessages(library(testthat))
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))))
# Every failure of every file is reported: no limit on failures, which would end the run early.
# The results are collected here too, so that a run that stops still counts what it ran, and the
# files that ran to their end are noted, so that one that did not is named: one whose top-level
# code stopped at an error (testthat reports it as a result outside any test and goes on to the
# next file), or one the run never got to the end of.
files <- list.files(here, "^test.*\\.[rR]$")
Tracker <- R6::R6Class("Tracker", inherit = Reporter, public = list(
  file = NULL, broke = FALSE, ended = character(0),
  start_file = function(filename) {
    self$file <- filename
    self$broke <- FALSE
  },
  add_result = function(context, test, result) {
    if (is.null(test) && inherits(result, "expectation_error")) self$broke <- TRUE
  },
  end_file = function() if (!self$broke) self$ended <- c(self$ended, self$file)))
tracker <- Tracker$new()
collected <- ListReporter$new()
reporter <- MultiReporter$new(list(ProgressReporter$new(show_praise = FALSE, max_failures = Inf),
                                   collected, tracker))
# An error that ends the whole run (a test file that does not parse, a helper that fails) is
# shown in full, and only its first line goes into the summary line, which stays one line.
stopped <- NULL
tryCatch(test_dir(here, reporter = reporter, stop_on_failure = FALSE), error = function(e) {
  msg <- conditionMessage(e)
  cat("\nhost: the run stopped at an error:\n", msg, "\n", sep = "")
  stopped <<- trimws(strsplit(paste0(msg, "\n"), "\n", fixed = TRUE)[[1]][1])
})
res <- as.data.frame(collected$get_results())
if (!nrow(res)) res <- data.frame(failed = integer(0), error = logical(0),
                                  skipped = logical(0), nb = integer(0))
failed <- res$failed > 0 | res$error
skipped <- res$skipped & !failed
missing <- setdiff(files, basename(tracker$ended))
notrun <- sprintf("%d of %d files did not run to their end", length(missing), length(files))
# tests/host/run.sh and scripts/test-summary.sh look for this line: a run that ends without it
# fails.
cat(sprintf("host: %d tests ran, %d passed, %d failed, %d skipped (%d expectations)%s\n",
            nrow(res), sum(!failed & !skipped), sum(failed), sum(skipped), sum(res$nb),
            if (!is.null(stopped)) sprintf("; stopped before its end: %s (%s)", notrun, stopped)
            else if (length(missing)) paste0("; ", notrun) else ""))
if (length(missing)) cat("host: files that did not run to their end:", missing, "\n")
if (any(failed) || length(missing) || !is.null(stopped)) quit(status = 1)
