# Growth against rpart in one process, on the same rows: treegrowth (weight 0.5 and the weight
# search), threetreestreegrowth (weight 0.5) and an anova rpart tree of the same depth, node sizes
# and no cross-validation, on the growth benchmark's data (subject-level covariates), again with
# the integer score replaced by a covariate that varies within subjects (~800 values), and
# threetreestreegrowth with a covariate holding one distinct value per subject, whose time should
# grow with the rows, not with rows x subjects.
#
# Both sides get their input ready before any timing: our matrix in double storage, rpart's model
# frame (site made a factor, the formula's frame built) passed through rpart's `model` argument,
# so each timed call holds the routine alone. Calls alternate one by one (ours, rpart, ours,
# rpart, ..., the order swapped every other repetition) so that a change of machine load falls on
# both; each of our calls is paired with the rpart call beside it, and the ratio printed is the
# median of those per-repetition ratios.
#
# Run: Rscript bench/growth_vs_rpart.R [build/kelvora.so] [--sizes=1000,4000,16000,64000]
#        [--reps=7] [--unique=4000,16000] [--within=no]
#      (plain numbers after the library are taken as sizes, as --sizes; --unique= with no sizes
#      skips that case; a quick run: --sizes=1000,4000 --reps=3 --unique=1000,4000)
args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[[length(hit)]]) else default
}
ints <- function(text) if (nzchar(text)) as.integer(strsplit(text, ",")[[1]]) else integer(0)
plain <- args[!startsWith(args, "--")]
so <- normalizePath(if (length(plain)) plain[[1]] else "build/kelvora.so", mustWork = TRUE)
sizes <- if (length(plain) > 1) as.integer(plain[-1]) else
  ints(opt("sizes", "1000,4000,16000,64000"))
reps <- as.integer(opt("reps", "7"))
unique_sizes <- ints(opt("unique", "4000,16000"))
with_within <- opt("within", "yes") != "no"
stopifnot(reps >= 1, length(sizes) + length(unique_sizes) > 0)

here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))))
source(file.path(here, "bench_rows.R"))
dyn.load(so)

covs <- c("age", "sex", "bmi", "score", "marker", "site")

# Our call's arguments, prepared once; rpart's come from rpart_input() in bench_rows.R.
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
  depth <- as.integer(split_levels + 1)
  nnodes <- 2L^depth - 1L
  .Fortran(routine, weight = as.double(weight), maxdepth = depth,
           minchild = as.integer(minchild), minnode = as.integer(minnode), alpha = 0.05, n = n,
           ncol = ncol(d), rowmult = as.integer(ntime), datamat = d,
           vartype = c(1L, 1L, 1L, 1L, 1L, 2L), betatab1 = p$b1, betatab2 = p$b2,
           sparetab1 = 0, sparetab2 = 0, nodemat = matrix(0L, n, depth),
           splitstat = double(nnodes), rootonly = 0L, treemat = matrix(0, nnodes, 10),
           PACKAGE = "kelvora")
}

# Elapsed milliseconds of one call (Sys.time() resolves microseconds).
tick <- function(f) {
  t0 <- Sys.time()
  f()
  1000 * as.double(difftime(Sys.time(), t0, units = "secs"))
}

# Times each of `ours` (named functions) against rpart, interleaved: per repetition, each of
# ours next to one rpart call, the pair's order swapped every other repetition. Returns the
# ms of every call and the per-repetition ratios.
interleave <- function(ours, rp, reps) {
  for (f in c(ours, rp)) f()  # warm-up, untimed
  k <- length(ours)
  mine <- matrix(NA_real_, reps, k, dimnames = list(NULL, names(ours)))
  theirs <- mine
  for (r in seq_len(reps)) {
    invisible(gc())
    for (j in seq_len(k)) {
      if (r %% 2 == 1) {
        mine[r, j] <- tick(ours[[j]])
        theirs[r, j] <- tick(rp)
      } else {
        theirs[r, j] <- tick(rp)
        mine[r, j] <- tick(ours[[j]])
      }
    }
  }
  list(mine = mine, theirs = theirs, ratio = mine / theirs)
}

# The rows with the marker made distinct per subject (ties broken by subject number, the
# marker's order otherwise kept): as many cut points as subjects.
unique_marker <- function(rows) {
  nsubj <- length(unique(rows$id))
  rows$marker <- rows$marker + rows$id / (100 * (nsubj + 1))
  stopifnot(length(unique(rows$marker)) == nsubj)
  rows
}

med <- stats::median
cat(sprintf("rpart %s, R %s.%s, %s\n", packageVersion("rpart"), R.version$major,
            R.version$minor, basename(so)))
cat(paste(
  "Growth against rpart on the same rows (5 time points, 6 covariates, 3 split levels).",
  "  subjects   subjects of the data set (5 rows each)",
  "  covariates subject: every covariate constant within subjects; within: the score varies",
  "             within subjects (about 800 values)",
  "  rpart      ms per fit of rpart (anova, maxdepth 3, xval 0, same node sizes) on a model",
  "             frame prepared before the timing, as our matrix is",
  "  tg w=0.5   treegrowth with weight 0.5: ms, and the median of its per-repetition ratios to",
  "             the rpart call timed beside it",
  "  tg search  treegrowth with the weight search: ms and ratio",
  "  3t w=0.5   threetreestreegrowth with weight 0.5: ms and ratio",
  "  ns/unit    treegrowth w=0.5 nanoseconds per row x covariate x level",
  sprintf("  (ms: medians of %d repetitions; calls interleaved with rpart's in one process)", reps),
  "", sep = "\n"))
if (length(sizes)) {
  cat(sprintf("%8s %10s %9s %16s %16s %16s %8s\n", "subjects", "covariates", "rpart",
              "tg w=0.5", "tg search", "3t w=0.5", "ns/unit"))
}
for (nsubj in sizes) {
  base <- make_rows(nsubj)
  within <- base
  within$score <- ((seq_len(nrow(base)) * 7919) %% 797) / 4  # varies within every subject
  for (kind in if (with_within) c("subject", "within") else "subject") {
    rows <- if (kind == "subject") base else within
    p <- prepare(rows)
    q <- rpart_input(rows)
    res <- interleave(list(tg = function() grow("treegrowth", p, 0.5),
                           search = function() grow("treegrowth", p, -1),
                           t3 = function() grow("threetreestreegrowth", p, 0.5)),
                      function() fit_rpart(q), reps)
    ms <- apply(res$mine, 2, med)
    ratio <- apply(res$ratio, 2, med)
    units <- nrow(rows) * length(covs) * split_levels
    cat(sprintf("%8d %10s %9.1f %9.1f %5.2fx %9.1f %5.2fx %9.1f %5.2fx %8.2f\n", nsubj, kind,
                med(res$theirs), ms[["tg"]], ratio[["tg"]], ms[["search"]], ratio[["search"]],
                ms[["t3"]], ratio[["t3"]], 1e6 * ms[["tg"]] / units))
  }
}

if (length(unique_sizes)) {
  cat(paste(
    "",
    "threetreestreegrowth (weight 0.5) with the marker holding one distinct value per subject",
    "(as many candidate cuts as subjects):",
    "  3t ms      median ms; ratio: median per-repetition ratio to the rpart call beside it",
    "  rpart      ms per fit of rpart on the same rows",
    "  growth     the 3t time over that of the previous size, and the size ratio beside it",
    "", sep = "\n"))
  cat(sprintf("%8s %9s %17s %19s\n", "subjects", "rpart", "3t w=0.5", "growth"))
  last <- NULL
  for (nsubj in unique_sizes) {
    rows <- unique_marker(make_rows(nsubj))
    p <- prepare(rows)
    q <- rpart_input(rows)
    res <- interleave(list(t3 = function() grow("threetreestreegrowth", p, 0.5)),
                      function() fit_rpart(q), reps)
    ms <- med(res$mine[, "t3"])
    growth <- if (is.null(last)) "" else
      sprintf("%6.2fx (%5.2fx)", ms / last[[2]], nsubj / last[[1]])
    cat(sprintf("%8d %9.1f %9.1f %6.2fx %19s\n", nsubj, med(res$theirs), ms,
                med(res$ratio[, "t3"]), growth))
    last <- c(nsubj, ms)
  }
}
