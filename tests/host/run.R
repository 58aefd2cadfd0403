# Runs the host tests: loads the built kelvora.so into R, as the package would, and calls its
# routines through .Fortran with R's own allocations, with guard bytes checked on every call.
# Ends with one summary line (tests ran and passed, and whether the run stopped before its end)
# that `make test` collects.
args <- commandArgs(trailingOnly = TRUE)
so <- normalizePath(if (length(args)) args[[1]] else "build/kelvora.so", mustWork = TRUE)
options(CBoundsCheck = TRUE, warn = 1)
Sys.setenv(KELVORA_SO = so)
suppressPackageStartupMessages(library(testthat))
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))))
# Every failure of every file is reported: no limit on failures, which would end the run early.
files <- list.files(here, "^test.*\\.[rR]$")
reporter <- ProgressReporter$new(show_praise = FALSE, max_failures = Inf)
stopped <- NULL
res <- tryCatch(as.data.frame(test_dir(here, reporter = reporter, stop_on_failure = FALSE)),
                error = function(e) { stopped <<- conditionMessage(e); NULL })
if (is.null(res)) res <- data.frame(file = character(0), failed = integer(0), error = logical(0),
                                    skipped = logical(0), nb = integer(0))
failed <- res$failed > 0 | res$error
skipped <- res$skipped & !failed
# A file none of whose tests reported did not run to its end, nor did the layer.
missing <- setdiff(files, unique(res$file))
cat(sprintf("host: %d tests ran, %d passed, %d failed, %d skipped (%d expectations)%s\n",
            nrow(res), sum(!failed & !skipped), sum(failed), sum(skipped), sum(res$nb),
            if (length(missing) || !is.null(stopped)) {
              sprintf("; stopped before its end: %d of %d files did not report%s",
                      length(missing), length(files),
                      if (is.null(stopped)) "" else paste0(" (", stopped, ")"))
            } else ""))
if (length(missing)) cat("host: files that did not report:", missing, "\n")
if (any(failed) || length(missing) || !is.null(stopped)) quit(status = 1)
