# Runs the host tests: loads the built kelvora.so into R, as the package would, and calls its
# routines through .Fortran with R's own allocations, with guard bytes checked on every call.
# Ends with one summary line (tests ran and passed, and whether the run stopped before its end)
# that `make test` collects; ctest runs it through run.sh, which fails a run that ends without it.
args <- commandArgs(trailingOnly = TRUE)
so <- normalizePath(if (length(args)) args[[1]] else "build/kelvora.so", mustWork = TRUE)
options(CBoundsCheck = TRUE, warn = 1)
Sys.setenv(KELVORA_SO = so)
suppressPackageStartupMessages(library(testthat))
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))))
# Every failure of every file is reported: no limit on failures, which would end the run early.
# The results are collected here too, so that a run that stops still counts what it ran, and the
# files that ran to their end are noted, so that one that did not is named.
files <- list.files(here, "^test.*\\.[rR]$")
Tracker <- R6::R6Class("Tracker", inherit = Reporter, public = list(
  started = character(0), ended = character(0),
  start_file = function(filename) self$started <- c(self$started, filename),
  end_file = function() self$ended <- c(self$ended, self$started[length(self$started)])))
tracker <- Tracker$new()
collected <- ListReporter$new()
reporter <- MultiReporter$new(list(ProgressReporter$new(show_praise = FALSE, max_failures = Inf),
                                   collected, tracker))
stopped <- NULL
tryCatch(test_dir(here, reporter = reporter, stop_on_failure = FALSE),
         error = function(e) stopped <<- gsub("\\s+", " ", conditionMessage(e)))
res <- as.data.frame(collected$get_results())
if (!nrow(res)) res <- data.frame(failed = integer(0), error = logical(0),
                                  skipped = logical(0), nb = integer(0))
failed <- res$failed > 0 | res$error
skipped <- res$skipped & !failed
missing <- setdiff(files, basename(tracker$ended))
cat(sprintf("host: %d tests ran, %d passed, %d failed, %d skipped (%d expectations)%s\n",
            nrow(res), sum(!failed & !skipped), sum(failed), sum(skipped), sum(res$nb),
            if (length(missing) || !is.null(stopped)) {
              sprintf("; stopped before its end: %d of %d files did not run to their end%s",
                      length(missing), length(files),
                      if (is.null(stopped)) "" else paste0(" (", stopped, ")"))
            } else ""))
if (length(missing)) cat("host: files that did not run to their end:", missing, "\n")
if (any(failed) || length(missing) || !is.null(stopped)) quit(status = 1)
