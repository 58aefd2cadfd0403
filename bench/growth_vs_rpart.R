# Growth against rpart in one run, on the same rows: treegrowth (weight 0.5 and the weight
# search), threetreestreegrowth (weight 0.5) and an anova rpart tree of the same depth, node sizes
# and no cross-validation, on the growth benchmark's data (subject-level covariates), and again
# with the integer score replaced by a covariate that varies within subjects (~800 values).
# Run: Rscript bench/growth_vs_rpart.R build/kelvora.so [subjects ...]
args <- commandArgs(trailingOnly = TRUE)
so <- normalizePath(if (length(args)) args[[1]] else "build/kelvora.so", mustWork = TRUE)
sizes <- if (length(args) > 1) as.integer(args[-1]) else c(1000, 4000, 16000, 64000)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))))
source(file.path(here, "bench_rows.R"))
dyn.load(so)

levels <- 3  # split levels: maxdepth 4 here, maxdepth 3 in rpart
covs <- c("age", "sex", "bmi", "score", "marker", "site")

# The call's arguments, prepared once so that the timings hold the routine alone.
prepare <- function(rows) {
  d <- as.matrix(rows[, c("y", "id", "time", covs)])
  storage.mode(d) <- "double"
  N <- length(unique(rows$id))
  list(d = d, b1 = beta(0.5, seq_len(N - 2) / 2),
       b2 = beta((ntime - 1) / 2, seq_len((ntime - 1) * (N - 2)) / 2))
}

grow <- function(routine, p, weight) {
  d <- p$d
  n <- nrow(d)
  .Fortran(routine, weight = as.double(weight), maxdepth = 4L, minchild = as.integer(minchild),
           minnode = as.integer(minnode), alpha = 0.05, n = n, ncol = ncol(d),
           rowmult = as.integer(ntime), datamat = d, vartype = c(1L, 1L, 1L, 1L, 1L, 2L),
           betatab1 = p$b1, betatab2 = p$b2,
           sparetab1 = 0, sparetab2 = 0, nodemat = matrix(0L, n, 4), splitstat = double(15),
           rootonly = 0L, treemat = matrix(0, 15, 10), PACKAGE = "kelvora")
}

# Median elapsed milliseconds of `reps` runs of f().
timed <- function(f, reps) {
  t <- vapply(seq_len(reps), function(r) system.time(f())[["elapsed"]], double(1))
  1000 * stats::median(t)
}

fit_rpart <- function(rows) {
  rows$site <- factor(rows$site)
  control <- rpart.control(maxdepth = levels, xval = 0, cp = 0, minsplit = minnode * ntime,
                           minbucket = minchild * ntime + 1)
  rpart(y ~ age + sex + bmi + score + marker + site, data = rows, method = "anova",
        control = control)
}

cat(paste(
  "Growth against rpart on the same rows (5 time points, 6 covariates, 3 split levels).",
  "  subjects   subjects of the data set (5 rows each)",
  "  covariates subject: every covariate constant within subjects; within: the score varies",
  "             within subjects (about 800 values)",
  "  rpart      ms per fit of rpart (anova, maxdepth 3, xval 0, same node sizes)",
  "  tg w=0.5   treegrowth with weight 0.5: ms, and its time over rpart's",
  "  tg search  treegrowth with the weight search: ms, and its time over rpart's",
  "  3t w=0.5   threetreestreegrowth with weight 0.5: ms, and its time over rpart's",
  "  ns/unit    treegrowth w=0.5 nanoseconds per row x covariate x level",
  "  (each figure the median of several runs; ratios compare the same rows)",
  "", sep = "\n"))
cat(sprintf("%8s %10s %9s %16s %16s %16s %8s\n", "subjects", "covariates", "rpart", "tg w=0.5",
            "tg search", "3t w=0.5", "ns/unit"))
for (nsubj in sizes) {
  base <- make_rows(nsubj)
  within <- base
  within$score <- ((seq_len(nrow(base)) * 7919) %% 797) / 4  # varies within every subject
  for (kind in c("subject", "within")) {
    rows <- if (kind == "subject") base else within
    p <- prepare(rows)
    reps <- max(3, min(15, ceiling(40000 / nsubj)))
    r <- timed(function() fit_rpart(rows), reps)
    a <- timed(function() grow("treegrowth", p, 0.5), reps)
    b <- timed(function() grow("treegrowth", p, -1), reps)
    c3 <- timed(function() grow("threetreestreegrowth", p, 0.5), max(1, reps %/% 3))
    units <- nrow(rows) * length(covs) * levels
    cat(sprintf("%8d %10s %9.1f %9.1f %5.2fx %9.1f %5.2fx %9.1f %5.2fx %8.2f\n", nsubj, kind, r,
                a, a / r, b, b / r, c3, c3 / r, 1e6 * a / units))
  }
}
