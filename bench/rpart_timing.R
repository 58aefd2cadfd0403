# Times R's rpart on the rows of the growth benchmark (bench/growth_bench.cpp): the same
# subjects, covariates and responses, rebuilt here draw for draw (the checksums printed by both
# programs agree), an anova tree of the same depth (three split levels) and node sizes, from a
# model frame built before the timing (growth_bench's rows are ready in memory too).
# Run: Rscript bench/rpart_timing.R [subjects ...]
suppressPackageStartupMessages(library(rpart))
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))))
source(file.path(here, "bench_rows.R"))

args <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(args)) as.integer(args) else c(250, 1000, 4000, 16000)
cat(sprintf("rpart %s, R %s.%s\n", packageVersion("rpart"), R.version$major, R.version$minor))
cat(paste(
  "Time of an anova rpart tree (maxdepth 3, no cross-validation) on the rows of growth_bench,",
  "from a model frame (site a factor) prepared before the timing:",
  "  subjects    subjects of the data set (5 rows each)",
  "  checksum    sum of every entry; equal to growth_bench's, so both time the same rows",
  "  reps        fits timed; ms per fit is their mean elapsed time",
  "  splits      splits of the fitted tree",
  "", sep = "\n"))
cat(sprintf("%8s %8s %26s %6s %12s %7s\n", "subjects", "rows", "checksum", "reps", "ms per fit",
            "splits"))
for (nsubj in sizes) {
  rows <- make_rows(nsubj)
  reps <- max(3, ceiling(20000 / nsubj))
  t <- time_rpart(rows, reps)
  cat(sprintf("%8d %8d %26.17g %6d %12.2f %7d\n", nsubj, nrow(rows), sum(as.vector(as.matrix(rows))),
              reps, t$ms, t$splits))
}
