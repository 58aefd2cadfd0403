# What threetreesthreetreecv's R-squared measures when its three data sets share subjects, on R's
# ChickWeight (the demo's 45 chicks) and survival's pbcseq (the 183 patients seen at visits 1-5).
#
# Three bootstrap samples of one data set share their subjects, and a subject drawn twice is two
# subjects of its sample. The routine draws each sample's folds over the sample's subjects, so a
# held-out row can have a copy of its subject among the same sample's training rows; and it scores
# the average of the three trees on the held-out rows of all three samples, whose folds are drawn
# independently, so most of those rows belong to subjects that some tree learnt from. For every
# seed the script draws three samples, runs the routine (unpruned trees, folds drawn from R's
# generator), replays its folds, checks them against the routine's R-squared, and prints:
#  - the share of held-out rows whose original subject is among training rows: of the same
#    sample's (its own tree's), and, over the pooled held-out rows, of any of the three samples';
#  - the routine's mean fold R-squared: of one tree (the mean over the three) and of the average;
#  - the same three samples on folds of whole original subjects, common to the three samples, each
#    fold scored as the routine scores one (folds that it refuses: they are not balanced);
#  - an estimate for new subjects: whole original subjects held out, three samples drawn from the
#    other subjects with threetreesbootstrap, a tree grown on each with the held-out rows routed
#    along as reference rows (threetreesboottreegrowth), and the held-out rows predicted by each
#    tree (threetreesboottreepredict) and by the three trees' average.
# It then runs the routine on three data sets that share no subject (three disjoint parts of the
# subjects) and on three subsamples drawn without replacement, with the same shares.
#
# Run: Rscript examples/shared-subjects.R build/kelvora.so [--seeds=10]
# (about 6 s with the default 10 seeds)
args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[[length(hit)]]) else default
}
plain <- args[!startsWith(args, "--")]
so <- normalizePath(if (length(plain)) plain[[1]] else "build/kelvora.so", mustWork = TRUE)
seeds <- seq_len(as.integer(opt("seeds", "10")))
dyn.load(so)
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
here <- if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else
  "examples"
source(file.path(here, "demo-helpers.R"))  # level_of, terminal_nodes, overlap
# The drivers' fold draw, replayed as the host tests replay it.
replay_folds <- local({
  helpers <- new.env()
  sys.source(file.path(here, "..", "tests", "host", "helper-cv.R"), helpers)
  helpers$replay_folds
})
started <- proc.time()[["elapsed"]]
nfold <- 5L
r2 <- function(y, pred) 1 - sum((y - pred)^2) / sum((y - mean(y))^2)

## ---- The data sets and their growth settings --------------------------------------------------
# Each: the rows in subject blocks, T, vartype, and the growth settings of every tree.
with_tables <- function(ds) {
  ds$N <- nrow(ds$d) %/% ds$ntime
  ds$b1 <- beta(1 / 2, seq_len(ds$N - 2) / 2)
  ds$b2 <- beta((ds$ntime - 1) / 2, seq_len((ds$ntime - 1) * (ds$N - 2)) / 2)
  ds
}
chickweight <- function() {
  cw <- as.data.frame(ChickWeight)
  cw$Chick <- as.integer(as.character(cw$Chick))
  cw <- cw[cw$Chick %in% as.integer(names(which(table(cw$Chick) == 12))), ]
  cw <- cw[order(cw$Chick, cw$Time), ]
  d <- cbind(cw$weight, match(cw$Chick, unique(cw$Chick)), match(cw$Time, sort(unique(cw$Time))),
             as.integer(cw$Diet), rep(cw$weight[cw$Time == 0], each = 12))
  storage.mode(d) <- "double"
  # The demo's section 10: weight 0.5, alpha 0.05, 4 levels, children of more than 3 chicks.
  with_tables(list(name = "ChickWeight", what = "chicks at 12 ages; Diet, hatch weight", d = d,
                   ntime = 12L, vartype = c(2L, 1L), weight = 0.5, alpha = 0.05, maxdepth = 4L,
                   minchild = 3L, minnode = 6L))
}
pbcseq <- function(T = 5L) {
  p <- survival::pbcseq
  p <- p[order(p$id, p$day), ]
  p$visit <- ave(p$day, p$id, FUN = seq_along)
  first <- function(v) ave(v, p$id, FUN = function(a) rep(a[1], length(a)))
  # log bilirubin at visits 1..T of the patients seen at all of them; treatment and sex
  # (nominal), age and edema at entry (ordered).
  d <- cbind(log(p$bili), p$id, p$visit, p$trt, as.integer(p$sex), first(p$age), first(p$edema))
  d <- d[d[, 3] <= T, ]
  d <- d[d[, 2] %in% as.numeric(names(which(table(d[, 2]) == T))), ]
  d[, 2] <- match(d[, 2], unique(d[, 2]))
  storage.mode(d) <- "double"
  with_tables(list(name = "pbcseq", what = "patients at visits 1-5; log bilirubin", d = d,
                   ntime = T, vartype = c(2L, 2L, 1L, 1L), weight = 0.5, alpha = 0.05,
                   maxdepth = 4L, minchild = 5L, minnode = 10L))
}

## ---- The library calls ------------------------------------------------------------------------
# A bootstrap sample of ndraw subjects of `from`, with the original subject of every sample row.
draw <- function(ds, from, ndraw) {
  s <- .Fortran("threetreesbootstrap", n = nrow(from), ndraw = as.integer(ndraw),
                ncol = ncol(from), datamat = from, ntime = ds$ntime,
                bootdatamat = matrix(0, ndraw * ds$ntime, ncol(from)),
                rowsource = integer(ndraw * ds$ntime), PACKAGE = "kelvora")
  list(data = s$bootdatamat, subject = from[s$rowsource, 2])
}

# A tree grown on `learn` with the rows of `ref` routed along, and its predictions of them. A row
# that stops at an internal node (a category of a nominal split that the node's learning rows
# lack) is predicted 0.0, as the routine scores it; with stopped = "node" it gets the mean of that
# node's learning rows at its time index instead, so that an estimate is not sunk by such rows.
tree_predict <- function(ds, learn, ref, stopped = c("zero", "node")) {
  stopped <- match.arg(stopped)
  D <- ds$maxdepth
  g <- .Fortran("threetreesboottreegrowth", nodemat = matrix(0L, nrow(learn), D),
                refnodemat = matrix(0L, nrow(ref), D), splitstat = double(2^D - 1),
                rootonly = 0L, n = nrow(learn), ncol = ncol(learn), datamat = learn,
                vartype = ds$vartype, weight = ds$weight, betatab1 = ds$b1, betatab2 = ds$b2,
                sparetab1 = 0, sparetab2 = 0, rowmult = ds$ntime, minchild = ds$minchild,
                refdata = ref, nref = nrow(ref), alpha = ds$alpha, maxdepth = D,
                minnode = ds$minnode, PACKAGE = "kelvora")
  p <- .Fortran("threetreesboottreepredict", nref = nrow(ref), n = nrow(learn),
                ntime = ds$ntime, maxdepth = D, nodemat = g$nodemat, refnodemat = g$refnodemat,
                datamat = learn, refdata = ref, unused9 = 0L, fitvec = double(nrow(ref)),
                termvec = integer(nrow(ref)), PACKAGE = "kelvora")
  stops <- which(!p$termvec %in% terminal_nodes(g$nodemat))
  if (stopped == "node") {
    for (i in stops) {
      e <- p$termvec[i]
      at <- g$nodemat[, level_of(e)] == e & learn[, 3] == ref[i, 3]
      p$fitvec[i] <- mean(learn[at, 1])
    }
  }
  list(fit = p$fitvec, nstopped = length(stops))
}

# The routine on three data sets, unpruned (cvmode -1: the folds drawn from R's generator, data
# set 1's first), with the folds it drew, replayed: the replay must leave R's generator where the
# routine left it.
routine <- function(ds, sets) {
  before <- .Random.seed
  r <- .Fortran("threetreesthreetreecv", gamma = -1, alpha = ds$alpha, cvmode = -1L,
                datamat1 = sets[[1]], datamat2 = sets[[2]], datamat3 = sets[[3]],
                n = nrow(sets[[1]]), ncol = ncol(ds$d), nfold = nfold, ntime = ds$ntime,
                maxdepth = ds$maxdepth, betatab1 = ds$b1, betatab2 = ds$b2, sparetab1 = 0,
                sparetab2 = 0, minchild = ds$minchild, minnode = ds$minnode, weight = ds$weight,
                vartype = ds$vartype, gammagrid1 = 0, gammagrid2 = 0, gammagrid3 = 0,
                bestgamma1 = 0, bestgamma2 = 0, bestgamma3 = 0, meanr2tree1 = 0,
                meanr2tree2 = 0, meanr2tree3 = 0, meanr2average = 0, userfolds1 = 0L,
                userfolds2 = 0L, userfolds3 = 0L, spare = 0L, PACKAGE = "kelvora")
  after <- .Random.seed
  assign(".Random.seed", before, envir = globalenv())
  nsubj <- nrow(sets[[1]]) %/% ds$ntime
  folds <- lapply(1:3, function(k) rep(replay_folds(nsubj, nfold), each = ds$ntime))
  stopifnot(identical(.Random.seed, after))
  list(r2 = unlist(r[c("meanr2tree1", "meanr2tree2", "meanr2tree3", "meanr2average")],
                   use.names = FALSE), folds = folds)
}

# The routine's tune setting on the caller's folds, with outputs that start as NaN: the folds are
# refused when every output is still NaN.
refused <- function(ds, sets, userfolds) {
  ncand <- 2^(ds$maxdepth - 1) - 1
  r <- .Fortran("threetreesthreetreecv", gamma = -1, alpha = 1, cvmode = 1L,
                datamat1 = sets[[1]], datamat2 = sets[[2]], datamat3 = sets[[3]],
                n = nrow(sets[[1]]), ncol = ncol(ds$d), nfold = nfold, ntime = ds$ntime,
                maxdepth = ds$maxdepth, betatab1 = ds$b1, betatab2 = ds$b2, sparetab1 = 0,
                sparetab2 = 0, minchild = ds$minchild, minnode = ds$minnode, weight = ds$weight,
                vartype = ds$vartype, gammagrid1 = double(ncand), gammagrid2 = double(ncand),
                gammagrid3 = double(ncand), bestgamma1 = NaN, bestgamma2 = NaN,
                bestgamma3 = NaN, meanr2tree1 = NaN, meanr2tree2 = NaN, meanr2tree3 = NaN,
                meanr2average = NaN, userfolds1 = userfolds[[1]], userfolds2 = userfolds[[2]],
                userfolds3 = userfolds[[3]], spare = 0L, NAOK = TRUE, PACKAGE = "kelvora")
  all(is.nan(unlist(r[c("bestgamma1", "bestgamma2", "bestgamma3", "meanr2tree1", "meanr2tree2",
                        "meanr2tree3", "meanr2average")])))
}

## ---- Scores and shares ------------------------------------------------------------------------
# One fold scored as the routine scores it: tree k grown on trains[[k]]; every tree predicts the
# held-out rows of all three data sets, stacked; tree k's R-squared is taken on tests[[k]]'s
# rows, the average's on all of them. Returns the four R-squared and the rows stopped.
fold_r2 <- function(ds, trains, tests, stopped = "zero") {
  pooled <- do.call(rbind, tests)
  block <- rep(1:3, vapply(tests, nrow, 1L))
  p <- lapply(1:3, function(k) tree_predict(ds, trains[[k]], pooled, stopped))
  pred <- sapply(p, `[[`, "fit")
  y <- pooled[, 1]
  c(vapply(1:3, function(k) r2(y[block == k], pred[block == k, k]), 0), r2(y, rowMeans(pred)),
    sum(vapply(p, `[[`, 0L, "nstopped")))
}

# Held-out subjects: for every fold of whole original subjects, three samples drawn from the other
# subjects (as many draws as they are), a tree grown on each, the fold's rows predicted by each
# tree and by the average. Returns the mean fold R-squared of the trees and of the average, and
# the held-out rows that stopped at an internal node of some tree.
heldout_r2 <- function(ds) {
  fold <- rep(sample(rep_len(seq_len(nfold), ds$N)), each = ds$ntime)
  out <- t(vapply(seq_len(nfold), function(j) {
    train <- ds$d[fold != j, ]
    test <- ds$d[fold == j, ]
    p <- lapply(1:3, function(k) {
      s <- draw(ds, train, nrow(train) %/% ds$ntime)
      stopifnot(!any(s$subject %in% test[, 2]))
      tree_predict(ds, s$data, test, "node")
    })
    pred <- sapply(p, `[[`, "fit")
    c(apply(pred, 2, r2, y = test[, 1]), r2(test[, 1], rowMeans(pred)),
      sum(vapply(p, `[[`, 0L, "nstopped")))
  }, double(5)))
  c(colMeans(out[, 1:4]), sum(out[, 5]))
}

## ---- Three bootstrap samples per seed ---------------------------------------------------------
one_seed <- function(ds, seed) {
  set.seed(seed)
  samples <- replicate(3, draw(ds, ds$d, ds$N), simplify = FALSE)
  sets <- lapply(samples, `[[`, "data")
  subjects <- lapply(samples, `[[`, "subject")
  cv <- routine(ds, sets)
  # The replayed folds give the routine's R-squared: these are its folds.
  replayed <- rowMeans(vapply(seq_len(nfold), function(j) {
    fold_r2(ds, lapply(1:3, function(k) sets[[k]][cv$folds[[k]] != j, ]),
            lapply(1:3, function(k) sets[[k]][cv$folds[[k]] == j, ]))
  }, double(5)))
  stopifnot(isTRUE(all.equal(replayed[1:4], cv$r2, tolerance = 1e-10)))

  # The same samples on folds of whole original subjects, common to the three samples.
  original <- sample(rep_len(seq_len(nfold), ds$N))
  whole <- lapply(subjects, function(s) original[s])
  same <- rowMeans(vapply(seq_len(nfold), function(j) {
    fold_r2(ds, lapply(1:3, function(k) sets[[k]][whole[[k]] != j, ]),
            lapply(1:3, function(k) sets[[k]][whole[[k]] == j, ]), stopped = "node")
  }, double(5)))
  held <- heldout_r2(ds)
  list(shares = overlap(subjects, cv$folds, nfold), routine = cv$r2, same = same[1:4],
       heldout = held[1:4], stopped = c(routine = replayed[5] * nfold, same = same[5] * nfold,
                                         heldout = held[5]),
       refused = refused(ds, sets, whole))
}

# Three data sets of m subjects each, drawn without replacement from the data set's subjects:
# disjoint parts (no subject in two of them) or three independent subsamples.
without_replacement <- function(ds, m, disjoint) {
  ids <- if (disjoint) split(sample(ds$N, 3 * m), rep(1:3, each = m)) else
    replicate(3, sample(ds$N, m), simplify = FALSE)
  lapply(ids, function(s) {
    rows <- unlist(lapply(sort(s), function(i) which(ds$d[, 2] == i)))
    list(data = ds$d[rows, ], subject = ds$d[rows, 2])
  })
}

pct <- function(x) sprintf("%.0f-%.0f %%", min(x), max(x))
pair <- function(x) sprintf("%6.3f / %6.3f", mean(x[1:3]), x[4])

datasets <- list(chickweight())
if (requireNamespace("survival", quietly = TRUE)) {
  datasets[[2]] <- pbcseq()
} else {
  cat("pbcseq: the survival package is not installed; ChickWeight only\n")
}
for (ds in datasets) {
  cat(sprintf("\n==== %s: %d %s; weight %.1f, alpha %.2f, maxdepth %d, minchild %d,",
              ds$name, ds$N, ds$what, ds$weight, ds$alpha, ds$maxdepth, ds$minchild),
      sprintf("minnode %d, %d folds ====\n", ds$minnode, nfold))
  res <- lapply(seeds, one_seed, ds = ds)
  get <- function(name) t(vapply(res, `[[`, double(length(res[[1]][[name]])), name))
  shares <- get("shares")
  routine_r2 <- get("routine")
  same <- get("same")
  heldout <- get("heldout")
  stopped <- get("stopped")
  cat(paste("Three bootstrap samples of all subjects per seed. Held-out rows whose subject is",
            "among training rows\n(own: of the same sample; any: of any of the three samples,",
            "over the pooled held-out rows),\nand the mean fold R2 of one tree (mean of the",
            "three) / of the three trees' average:\n"))
  cat(sprintf("%5s %7s %7s  %-17s  %-17s  %-17s\n", "seed", "own", "any", "routine",
              "whole subjects", "held-out subjects"))
  for (i in seq_along(seeds)) {
    cat(sprintf("%5d %5.1f %% %5.1f %%  %s  %s  %s\n", seeds[i], shares[i, 1], shares[i, 2],
                pair(routine_r2[i, ]), pair(same[i, ]), pair(heldout[i, ])))
  }
  cat(sprintf("%5s %5.1f %% %5.1f %%  %s  %s  %s\n", "mean", mean(shares[, 1]), mean(shares[, 2]),
              pair(colMeans(routine_r2)), pair(colMeans(same)), pair(colMeans(heldout))))
  cat(paste("(routine: threetreesthreetreecv on the samples, its folds drawn over each sample's",
            "draws;\n whole subjects: the same samples, folds of whole original subjects common to",
            "the three samples;\n held-out subjects: samples drawn from the other subjects, the",
            "held-out subjects predicted)\n"))
  cat(sprintf(paste("Held-out rows stopped at an internal node over the %d seeds: %d in the",
                    "routine's folds (predicted 0.0,\nas it predicts them), %d with whole",
                    "subjects and %d of held-out subjects (predicted by that node's mean).\n"),
              length(seeds), sum(stopped[, 1]), sum(stopped[, 2]), sum(stopped[, 3])))
  cat(sprintf(paste("The routine refuses the folds of whole subjects (not balanced over the",
                    "samples' subjects; every output\nuntouched) in %d of %d seeds.\n"),
              sum(vapply(res, `[[`, NA, "refused")), length(seeds)))

  tree <- function(m) rowMeans(m[, 1:3, drop = FALSE])
  cat(sprintf("\nSummary over %d seeds, %s:\n", length(seeds), ds$name))
  cat(sprintf(paste("  held-out rows with a copy of their subject among the same sample's",
                    "training rows: %s\n"), pct(shares[, 1])))
  cat(sprintf("  pooled held-out rows whose subject is among some sample's training rows: %s\n",
              pct(shares[, 2])))
  cat(sprintf(paste("  one tree: routine %.3f, whole subjects %.3f, held-out subjects %.3f;",
                    "routine above held-out in %d of %d seeds\n"),
              mean(tree(routine_r2)), mean(tree(same)), mean(tree(heldout)),
              sum(tree(routine_r2) > tree(heldout)), length(seeds)))
  cat(sprintf(paste("  average: routine %.3f, whole subjects %.3f, held-out subjects %.3f;",
                    "routine above held-out in %d of %d seeds\n"),
              mean(routine_r2[, 4]), mean(same[, 4]), mean(heldout[, 4]),
              sum(routine_r2[, 4] > heldout[, 4]), length(seeds)))
  cat(sprintf(paste("  routine minus held-out, per seed: one tree %+.3f to %+.3f,",
                    "average %+.3f to %+.3f\n"),
              min(tree(routine_r2) - tree(heldout)), max(tree(routine_r2) - tree(heldout)),
              min(routine_r2[, 4] - heldout[, 4]), max(routine_r2[, 4] - heldout[, 4])))

  # Data sets that hold each subject once.
  cat("\nThree data sets drawn without replacement (mean over the seeds):\n")
  cat(sprintf("  %-32s %8s %7s %7s  %s\n", "data sets", "subjects", "own", "any",
              "routine: tree / average"))
  m <- ds$N %/% 3
  for (design in list(list(label = "disjoint thirds", m = m, disjoint = TRUE),
                      list(label = "subsamples of two thirds", m = 2 * m, disjoint = FALSE))) {
    out <- t(vapply(seeds, function(seed) {
      set.seed(seed)
      parts <- without_replacement(ds, design$m, design$disjoint)
      cv <- routine(ds, lapply(parts, `[[`, "data"))
      c(overlap(lapply(parts, `[[`, "subject"), cv$folds, nfold), cv$r2)
    }, double(6)))
    cat(sprintf("  %-32s %8d %5.1f %% %5.1f %%  %s\n", design$label, design$m, mean(out[, 1]),
                mean(out[, 2]), pair(colMeans(out[, 3:6]))))
  }
}
cat(sprintf("\n(%.0f s)\n", proc.time()[["elapsed"]] - started))
