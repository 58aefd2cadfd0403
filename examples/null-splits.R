# How often is a covariate with no effect split at the root? Simulated repeated-measures data
# (response = subject random effect + time effect + noise, no covariate effect), grown with
# treegrowth (incremental scorer) and threetreestreegrowth (row-wise scorer) at alpha 0.05 and
# maxdepth 2, one covariate at a time, for:
#   - covariates constant within subjects: two-level (one candidate split) and continuous (one
#     value per subject, many candidates);
#   - covariates that vary within subjects: a random number per row (two-level, ordered and
#     nominal, and continuous) and one that follows time (time index plus noise);
#   - a two-level subject-level covariate on complete data against the same data with 25 % of
#     the later visits (time index 2..T) dropped, at weight 0.
# The rate of each cell is the share of data sets whose root was split (rootonly == 0), with its
# binomial standard error; a valid test of one candidate gives about alpha. It then prints, for
# one data set, the root's F pair beside aov(y ~ side * factor(time) + Error(factor(id))) on the
# same rows and sides: for a subject-level covariate (equal under the row-wise scorer), for the
# time-following covariate, and for the missing-visit case with the largest interaction F.
#
# Run: Rscript examples/null-splits.R [build/kelvora.so] [--reps=2000] [--seed=20240611]
#        [--subjects=50] [--times=5] [--weights=0,0.5,1,-1]
#      (weight -1 is the weight search; the defaults take about 80 s; a quick run: --reps=50)
args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[[length(hit)]]) else default
}
plain <- args[!startsWith(args, "--")]
so <- normalizePath(if (length(plain)) plain[[1]] else "build/kelvora.so", mustWork = TRUE)
reps <- as.integer(opt("reps", "2000"))
seed <- as.integer(opt("seed", "20240611"))
nsubj <- as.integer(opt("subjects", "50"))
ntime <- as.integer(opt("times", "5"))
weights <- as.numeric(strsplit(opt("weights", "0,0.5,1,-1"), ",")[[1]])
stopifnot(reps >= 1, nsubj >= 12, ntime >= 3, all(weights == -1 | (weights >= 0 & weights <= 1)))
dyn.load(so)
started <- proc.time()[["elapsed"]]

alpha <- 0.05
maxdepth <- 2L   # the root's split only
minchild <- 3L   # each child needs more than 3 subjects' worth of rows
minnode <- 3L
nnodes <- 2L^maxdepth - 1L
betatab1 <- beta(1 / 2, seq_len(nsubj - 2) / 2)
betatab2 <- beta((ntime - 1) / 2, seq_len((ntime - 1) * (nsubj - 2)) / 2)
growths <- c(incremental = "treegrowth", `row-wise` = "threetreestreegrowth")

# One tree of the response and one covariate (column 4) of `d` (y, id, time, covariate).
grow <- function(routine, d, kind, weight, alpha) {
  n <- nrow(d)
  .Fortran(routine, weight = as.double(weight), maxdepth = maxdepth, minchild = minchild,
           minnode = minnode, alpha = as.double(alpha), n = n, ncol = 4L, rowmult = ntime,
           datamat = d, vartype = kind, betatab1 = betatab1, betatab2 = betatab2,
           sparetab1 = 0, sparetab2 = 0, nodemat = matrix(0L, n, maxdepth),
           splitstat = double(nnodes), rootonly = 0L, treemat = matrix(0, nnodes, 10),
           PACKAGE = "kelvora")[c("nodemat", "rootonly", "treemat")]
}

# Balanced subject blocks: subject s is rows (s-1)T+1 .. sT in time order. No covariate enters
# the response.
simulate <- function() {
  id <- rep(seq_len(nsubj), each = ntime)
  time <- rep(seq_len(ntime), nsubj)
  y <- rnorm(nsubj)[id] + 0.5 * (time - 1) + rnorm(nsubj * ntime)
  n <- length(y)
  # Subject-level two-level covariate, redrawn until each level has more than minchild subjects.
  repeat {
    g <- rbinom(nsubj, 1, 0.5)
    if (min(sum(g), nsubj - sum(g)) > minchild) break
  }
  covs <- list(
    subj2 = g[id],
    subjcont = rnorm(nsubj)[id],
    row2 = rbinom(n, 1, 0.5),
    rowcont = rnorm(n),
    timecov = time + rnorm(n, sd = 1))
  list(y = y, id = id, time = time, covs = covs)
}
cases <- data.frame(
  cov = c("subj2", "subjcont", "row2", "row2", "rowcont", "timecov"),
  kind = c(1L, 1L, 1L, 2L, 1L, 1L),
  label = c("subject-level, two levels", "subject-level, continuous",
            "per-row random, two levels", "per-row random, two levels (nominal)",
            "per-row random, continuous", "time index + noise"),
  stringsAsFactors = FALSE)

datamat <- function(s, cov, keep = rep(TRUE, length(s$y))) {
  d <- cbind(s$y, s$id, s$time, s$covs[[cov]])[keep, , drop = FALSE]
  storage.mode(d) <- "double"
  d
}

# Sides of the rows at the root: an ordered split's k smallest values go left (side 0), a
# nominal split's categories by the bits of k (the smallest category always left).
root_sides <- function(tm, x) {
  v <- sort(unique(x))
  as.integer(x %in% v[-seq_len(tm[1, 5])])
}
nominal_sides <- function(tm, x) {
  v <- sort(unique(x))
  bits <- bitwAnd(as.integer(tm[1, 5]), bitwShiftL(1L, seq_along(v[-1]) - 1L)) > 0
  as.integer(x %in% v[-1][bits])
}
sides_of <- function(tm, x, kind) if (kind == 2L) nominal_sides(tm, x) else root_sides(tm, x)

# aov's F pair on the same rows and sides: the side main effect of the subject stratum and the
# side-by-time interaction of the within stratum.
aov_pair <- function(d, side) {
  df <- data.frame(y = d[, 1], id = factor(d[, 2]), time = factor(d[, 3]), side = factor(side))
  s <- summary(suppressWarnings(aov(y ~ side * time + Error(id), data = df)))
  f_of <- function(stratum, term) {
    tab <- s[[stratum]][[1]]
    row <- trimws(rownames(tab)) == term
    if (any(row)) tab[row, "F value"] else NA_real_
  }
  c(group = f_of("Error: id", "side"), int = f_of("Error: Within", "side:time"))
}

rate_cell <- function(hits) {
  p <- mean(hits)
  sprintf("%.3f (%.3f)", p, sqrt(p * (1 - p) / length(hits)))
}
wlabel <- function(w) if (w < 0) "search" else sprintf("w = %g", w)

## ---- Null splits on complete data ----------------------------------------------------------
set.seed(seed)
hits <- array(NA, c(nrow(cases), length(growths), length(weights), reps))
miss_hits <- array(NA, c(2, length(growths), reps))  # complete, missing
worst <- list(fint = -Inf)
for (r in seq_len(reps)) {
  s <- simulate()
  for (i in seq_len(nrow(cases))) {
    d <- datamat(s, cases$cov[i])
    for (g in seq_along(growths)) for (j in seq_along(weights)) {
      hits[i, g, j, r] <- grow(growths[[g]], d, cases$kind[i], weights[j], alpha)$rootonly == 0
    }
  }
  # The same subject-level covariate with 25 % of the visits at time index 2..T dropped.
  keep <- s$time == 1 | runif(length(s$y)) >= 0.25
  for (g in seq_along(growths)) {
    miss_hits[1, g, r] <- grow(growths[[g]], datamat(s, "subj2"), 1L, 0, alpha)$rootonly == 0
    tree <- grow(growths[[g]], datamat(s, "subj2", keep), 1L, 0, alpha)
    miss_hits[2, g, r] <- tree$rootonly == 0
    if (tree$rootonly == 0 && tree$treemat[1, 7] > worst$fint) {
      worst <- list(fint = tree$treemat[1, 7], rep = r, d = datamat(s, "subj2", keep))
    }
  }
}

cat(sprintf("Null splits at the root: %d subjects x %d times, response = subject effect (sd 1)\n",
            nsubj, ntime),
    "+ time effect (0.5 per visit) + noise (sd 1), no covariate effect;\n",
    sprintf("alpha %.2g, maxdepth %d, minchild %d; seed %d, %d data sets per cell.\n", alpha,
            maxdepth, minchild, seed, reps),
    "Rate of data sets whose root was split (binomial standard error):\n\n", sep = "")
row_line <- function(label, growth, cells) {
  cat(sprintf("%-38s %-12s%s\n", label, growth, paste(sprintf("%15s", cells), collapse = "")))
}
row_line("covariate", "growth", vapply(weights, wlabel, ""))
for (i in seq_len(nrow(cases))) for (g in seq_along(growths)) {
  row_line(if (g == 1) cases$label[i] else "", names(growths)[g],
           vapply(seq_along(weights), function(j) rate_cell(hits[i, g, j, ]), ""))
}

cat(sprintf(paste("\nThe subject-level two-level covariate at weight 0: complete data against",
                  "25 %% of the visits\nat time index 2..%d dropped (%d data sets):\n\n"), ntime,
            reps))
row_line("", "growth", c("complete", "25 % missing"))
for (g in seq_along(growths)) {
  row_line("", names(growths)[g], c(rate_cell(miss_hits[1, g, ]), rate_cell(miss_hits[2, g, ])))
}

## ---- One data set: the root's F pair beside aov ------------------------------------------
# The root's split under each growth (alpha 1, so the best candidate is shown whatever its
# p-value), and aov on the row-wise growth's sides.
show_pair <- function(title, d, kind, weight) {
  cat("\n", title, "\n", sep = "")
  cat(sprintf("  %-12s %9s %9s %11s  %s\n", "", "F group", "F inter", "p-value", "rows per side"))
  a <- NULL
  for (g in seq_along(growths)) {
    tree <- grow(growths[[g]], d, kind, weight, 1)
    tm <- tree$treemat
    if (tree$rootonly == 1) {
      cat(sprintf("  %-12s root not split\n", names(growths)[g]))
      next
    }
    side <- sides_of(tm, d[, 4], kind)
    cat(sprintf("  %-12s %9.4g %9.4g %11.3g  %d | %d\n", names(growths)[g], tm[1, 6], tm[1, 7],
                tm[1, 9], sum(side == 0), sum(side == 1)))
    if (g == 2) a <- list(pair = aov_pair(d, side), side = side)
  }
  cat(sprintf("  %-12s %9.4g %9.4g %11s  (the row-wise growth's sides)\n", "aov",
              a$pair[["group"]], a$pair[["int"]], ""))
  invisible(a)
}

set.seed(seed + 1)
s <- simulate()
cat("\nOne data set (seed ", seed + 1, "), the root's split at weight 0.5 and alpha 1, its F ",
    "pair\nbeside aov(y ~ side * factor(time) + Error(factor(id))) on the same rows and sides:\n",
    sep = "")
show_pair("A subject-level two-level covariate (every subject on one side):", datamat(s, "subj2"),
          1L, 0.5)
a <- show_pair("The time-following covariate (time index + noise):", datamat(s, "timecov"), 1L,
               0.5)
cat("  Rows on each side of the row-wise split by time index:\n")
print(table(side = a$side, time = s$time))

if (is.finite(worst$fint)) {
  show_pair(sprintf(paste0("The missing-visit data set with the largest interaction F at the ",
                           "root\n(data set %d of seed %d: %d subjects, %d rows), weight 0:"),
                    worst$rep, seed, length(unique(worst$d[, 2])), nrow(worst$d)),
            worst$d, 1L, 0)
}
cat(sprintf("\n%d data sets, seed %d; %.0f s\n", reps, seed,
            proc.time()[["elapsed"]] - started))
