# Runs the host tests: loads the built kelvora.so into R, as the package would, and calls its
# routines through .Fortran with R's own allocations, with guard bytes checked on every call.
# Ends with one summary line (tests ran and passed) that `make test` collects.
args <- commandArgs(trailingOnly = TRUE)
so <- normalizePath(if (length(args)) args[[1]] else "build/kelvora.so", mustWork = TRUE)
options(CBoundsCheck = TRUE, warn = 1)
Sys.setenv(KELVORA_SO = so)
suppressPackageStartupMessages(library(testthat))
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))))
res <- as.data.frame(test_dir(here, reporter = ProgressReporter$new(show_praise = FALSE),
                              stop_on_failure = FALSE))
failed <- res$failed > 0 | res$error
skipped <- res$skipped & !failed
cat(sprintf("host: %d tests ran, %d passed, %d failed, %d skipped (%d expectations)\n",
            nrow(res), sum(!failed & !skipped), sum(failed), sum(skipped), sum(res$nb)))
if (any(failed)) quit(status = 1)
