# Runs the host tests: loads the built kelvora.so into R, as the package would, and calls its
# routines through .Fortran with R's own allocations, with guard bytes checked on every call.
args <- commandArgs(trailingOnly = TRUE)
so <- normalizePath(if (length(args)) args[[1]] else "build/kelvora.so", mustWork = TRUE)
options(CBoundsCheck = TRUE, warn = 1)
Sys.setenv(KELVORA_SO = so)
suppressPackageStartupMessages(library(testthat))
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))))
res <- test_dir(here, reporter = ProgressReporter$new(show_praise = FALSE), stop_on_failure = TRUE)
invisible(res)
