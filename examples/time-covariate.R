# A covariate that is a function of the time index (the day of each visit, the visit number):
# what the two growths make of it, and why no tree on it can change a prediction.
#  - A small simulated study (8 subjects at 4 time indices, response = subject effect + time +
#    noise, the only covariate the time index), the root's split at weight 1 and alpha 1 under
#    both growths.
#  - datasets::ChickWeight, the 45 chicks weighed at all 12 ages, with the day of weighing as the
#    only covariate, grown with the demo's settings: the splits the row-wise growth admits at
#    alpha 0.05, and its fitted values against the time means.
#  - nlme::Oxboys (installed by scripts/setup.sh), age and the height at the first occasion as
#    covariates: the row-wise growth at a fixed weight and alpha 1 stays root-only, and what
#    grows instead (see the section's own comment).
# Such a split sends whole time indices to one side. treegrowth then finds a side without rows
# at some time index and never splits; the row-wise growth (threetreestreegrowth, and the
# bootstrap growth and three-trees and bootstrap fold trees, which score as it does) counts the
# side sum of squares, which is part of the time sum of squares, again in its interaction and
# subject terms: on balanced data its F pair is
#   F group = SS_side / ((SS_subjects + SS_side) / (N - 2)),
#   F interaction = (SS_side / (T - 1)) / ((SS_residual - 3 SS_side) / ((T - 1)(N - 2))),
# with SS_residual that of y ~ subject + time, negative once the side sum of squares exceeds a
# third of it. Every node of such a tree holds, at each time index, either all rows of that index
# or none, so its node means at a time index are the time means.
#
# Run: Rscript examples/time-covariate.R [build/kelvora.so]   (about a second)
args <- commandArgs(trailingOnly = TRUE)
so <- normalizePath(if (length(args)) args[[1]] else "build/kelvora.so", mustWork = TRUE)
dyn.load(so)

growths <- c(treegrowth = "treegrowth", `row-wise` = "threetreestreegrowth")

# One tree of `d` (y, id, time index, covariates), Beta tables from its own N and T.
grow <- function(routine, d, vartype, weight, alpha, maxdepth = 2L, minchild = 0L,
                 minnode = 0L) {
  N <- length(unique(d[, 2]))
  T <- as.integer(max(d[, 3]))
  nnodes <- 2L^maxdepth - 1L
  .Fortran(routine, weight = as.double(weight), maxdepth = maxdepth, minchild = minchild,
           minnode = minnode, alpha = as.double(alpha), n = nrow(d), ncol = ncol(d),
           rowmult = T, datamat = d, vartype = vartype,
           betatab1 = beta(1 / 2, seq_len(N - 2) / 2),
           betatab2 = beta((T - 1) / 2, seq_len((T - 1) * (N - 2)) / 2), sparetab1 = 0,
           sparetab2 = 0, nodemat = matrix(0L, nrow(d), maxdepth), splitstat = double(nnodes),
           rootonly = 0L, treemat = matrix(0, nnodes, 10),
           PACKAGE = "kelvora")[c("nodemat", "splitstat", "rootonly", "treemat")]
}
fitted_values <- function(tree, d) {
  .Fortran("threetreestreepredict", n = nrow(d), ntime = as.integer(max(d[, 3])),
           maxdepth = ncol(tree$nodemat), unused4 = 0L, nodemat = tree$nodemat, datamat = d,
           fitvec = double(nrow(d)), termvec = integer(nrow(d)), PACKAGE = "kelvora")$fitvec
}
# The split nodes of a tree: node, covariate value where side 1 starts, F pair, p-value.
show_splits <- function(tree, d) {
  tm <- tree$treemat[tree$treemat[, 1] > 0, , drop = FALSE]
  cat(sprintf("  %-5s %-14s %9s %9s %10s\n", "node", "side 1 from", "F group", "F inter",
              "p-value"))
  for (k in seq_len(nrow(tm))) {
    node <- tm[k, 1]
    level <- floor(log2(node)) + 1
    x <- d[tree$nodemat[, level] == node, tm[k, 4]]
    cat(sprintf("  %-5d %-14s %9.4g %9.4g %10.3g\n", node,
                sprintf("%g (of %g..%g)", sort(unique(x))[tm[k, 5] + 1], min(x), max(x)),
                tm[k, 6], tm[k, 7], tm[k, 9]))
  }
}

## ---- A small simulated study ------------------------------------------------------------------
set.seed(20240613)
nsubj <- 8L
ntime <- 4L
id <- rep(seq_len(nsubj), each = ntime)
time <- rep(seq_len(ntime), nsubj)
y <- rnorm(nsubj)[id] + time + rnorm(nsubj * ntime)
small <- cbind(y, id, time, time)   # the only covariate is the time index
storage.mode(small) <- "double"
cat(sprintf(paste("%d subjects at %d time indices, response = subject effect + time + noise,",
                  "covariate = time index;\nthe root's split at weight 1, alpha 1, minchild 0:\n"),
            nsubj, ntime))
# The F pair from the sums of squares of y ~ subject + time and the side of the row-wise split.
side_sums <- function(d, side) {
  y <- d[, 1]
  ss_side <- sum((ave(y, side) - mean(y))^2)
  ss_subj <- sum((ave(y, d[, 2]) - mean(y))^2)
  ss_res <- sum((y - ave(y, d[, 2]) - ave(y, d[, 3]) + mean(y))^2)
  N <- length(unique(d[, 2]))
  T <- max(d[, 3])
  c(side = ss_side, residual = ss_res, fgroup = ss_side / ((ss_subj + ss_side) / (N - 2)),
    fint = (ss_side / (T - 1)) / ((ss_res - 3 * ss_side) / ((T - 1) * (N - 2))))
}
for (g in names(growths)) {
  tree <- grow(growths[[g]], small, 1L, weight = 1, alpha = 1)
  if (tree$rootonly == 1) {
    cat(sprintf("  %-10s root not split (a side lacks some time index)\n", g))
  } else {
    tm <- tree$treemat[1, ]
    cat(sprintf("  %-10s F group %.3f, F interaction %.3f, p-value %.3f; side 1 holds time indices %s\n",
                g, tm[6], tm[7], tm[9], paste(sort(unique(small[tree$nodemat[, 2] == 3, 3])),
                                              collapse = ", ")))
    s <- side_sums(small, tree$nodemat[, 2] == 3)
    cat(sprintf(paste("  %-10s side SS %.3f, residual SS of y ~ subject + time %.3f: F group",
                      "%.3f, F interaction %.3f\n"), "", s[["side"]], s[["residual"]],
                s[["fgroup"]], s[["fint"]]))
  }
}

## ---- ChickWeight: the day of weighing as the only covariate ------------------------------------
cw <- as.data.frame(ChickWeight)
cw$Chick <- as.integer(as.character(cw$Chick))
cw <- cw[cw$Chick %in% as.integer(names(which(table(cw$Chick) == 12))), ]
cw <- cw[order(cw$Chick, cw$Time), ]
chick <- cbind(cw$weight, match(cw$Chick, unique(cw$Chick)),
               match(cw$Time, sort(unique(cw$Time))), cw$Time)   # column 4: the day
storage.mode(chick) <- "double"
cat(sprintf(paste0("\nChickWeight: %d chicks weighed on days %s; the only covariate is the day.\n",
                   "Demo settings (maxdepth 4, minchild 3, minnode 6), alpha 0.05:\n"),
            length(unique(chick[, 2])), paste(sort(unique(chick[, 4])), collapse = ", ")))
time_means <- ave(chick[, 1], chick[, 3])
for (w in c(0, 0.5, 1, -1)) {
  for (g in names(growths)) {
    tree <- grow(growths[[g]], chick, 1L, weight = w, alpha = 0.05, maxdepth = 4L,
                 minchild = 3L, minnode = 6L)
    nsplit <- sum(tree$treemat[, 1] > 0)
    cat(sprintf("  %-14s %-10s %d split%s; largest |fitted value - time mean| %.3g\n",
                if (w < 0) "weight search" else sprintf("weight %g", w), g, nsplit,
                if (nsplit == 1) "" else "s", max(abs(fitted_values(tree, chick) - time_means))))
    if (g == "row-wise" && w == 1) row_wise_w1 <- tree
  }
}
cat("The row-wise tree at weight 1:\n")
show_splits(row_wise_w1, chick)

## ---- Oxboys: a covariate nearly a function of the visit, with a fixed weight --------------------
# nlme::Oxboys, 26 boys measured at 9 occasions; response height, time index the occasion.
# Covariates: column 4 age (centred and scaled; it changes within a boy and is nearly a function of
# the occasion), column 5 the boy's height at the first occasion (fixed per boy), both ordered.
# The row-wise growth at weight 0.5 and alpha 1 with the demo's sizes (maxdepth 4, minchild 3,
# minnode 6, rowmult 9): with a fixed weight only the candidate with the largest wfstat is tried,
# and when it leaves at most minchild x rowmult rows on a side the node stays a leaf.
if (!requireNamespace("nlme", quietly = TRUE)) {
  cat("\nOxboys: package nlme is not installed (scripts/setup.sh installs it); skipped\n")
} else {
  ox <- as.data.frame(nlme::Oxboys)
  ox$id <- as.integer(as.character(ox$Subject))
  ox$visit <- as.integer(ox$Occasion)
  ox <- ox[order(ox$id, ox$visit), ]
  ox$id <- match(ox$id, unique(ox$id))
  ox$first_height <- ave(ox$height, ox$id, FUN = function(h) h[1])
  # Each boy's mean age, rounded: the means of different ages can differ in their last bits only,
  # and two distinct values of a covariate must lie more than 1e-10 apart.
  ox$mean_age <- round(ave(ox$age, ox$id), 6)
  boys <- function(...) {
    d <- cbind(ox$height, ox$id, ox$visit, ...)
    storage.mode(d) <- "double"
    d
  }
  with_age <- boys(age = ox$age, `first height` = ox$first_height)
  widths <- tapply(ox$age, ox$visit, function(a) diff(range(a)))
  gaps <- diff(tapply(ox$age, ox$visit, mean))
  cat(sprintf(paste0("\nOxboys: %d boys at %d occasions; age spans at most %.3f within an occasion,",
                     " %.3f to %.3f between\nsuccessive occasions' means. Row-wise growth, weight",
                     " 0.5, alpha 1, maxdepth 4, minchild 3, minnode 6\n(a side needs more than",
                     " 27 rows):\n"),
              length(unique(ox$id)), max(ox$visit), max(widths), min(gaps), max(gaps)))
  # Splits of a tree and the link values of its gamma grid (what cross-validation chooses from).
  describe <- function(label, tree, d, pruning = "threetreescvtreepruning") {
    grid <- .Fortran(pruning, tree$rootonly, nrow(d), 1, -1, 1L,
                     ncol(tree$nodemat), tree$nodemat, tree$splitstat,
                     grid = double(2^(ncol(tree$nodemat) - 1) - 1), PACKAGE = "kelvora")$grid
    tm <- tree$treemat[tree$treemat[, 1] > 0, , drop = FALSE]
    cols <- colnames(d)[tm[, 4]]
    root <- if (nrow(tm)) sprintf("; root %d | %d rows", sum(tree$nodemat[, 2] == 2),
                                  sum(tree$nodemat[, 2] == 3)) else ""
    cat(sprintf("  %-44s %d split%s%s; gamma grid: %d link value%s\n", label, nrow(tm),
                if (nrow(tm) == 1) "" else "s",
                if (nrow(tm)) paste0(" (", paste(unique(cols), collapse = ", "), root, ")") else "",
                sum(grid[-1] != 0), if (sum(grid[-1] != 0) == 1) "" else "s"))
  }
  oxgrow <- function(d, weight = 0.5, maxdepth = 4L, minchild = 3L, minnode = 6L,
                     routine = "threetreestreegrowth") {
    grow(routine, d, rep(1L, ncol(d) - 3), weight = weight, alpha = 1, maxdepth = maxdepth,
         minchild = minchild, minnode = minnode)
  }
  describe("age and first height", oxgrow(with_age), with_age)
  # The root's best candidate at weight 0.5, admitted once minchild is 0.
  root <- oxgrow(with_age, maxdepth = 2L, minchild = 0L, minnode = 0L)
  right <- root$nodemat[, 2] == 3
  cat(sprintf(paste("  its root's best candidate: %s at or above %.4f, %d rows (occasion %s)",
                    "against %d\n"),
              colnames(with_age)[root$treemat[1, 4]],
              min(with_age[right, root$treemat[1, 4]]), sum(right),
              paste(unique(ox$visit[right]), collapse = ", "), sum(!right)))
  cat("What else can be grown:\n")
  without_age <- boys(`first height` = ox$first_height)
  describe("first height alone (age left out)", oxgrow(without_age), without_age)
  summary_age <- boys(`mean age` = ox$mean_age, `first height` = ox$first_height)
  describe("each boy's mean age and first height", oxgrow(summary_age), summary_age)
  describe("age and first height, weight search", oxgrow(with_age, weight = -1), with_age)
  describe("age and first height, treegrowth",
           oxgrow(with_age, routine = "treegrowth"), with_age, pruning = "cvtreepruning")
  describe("age and first height, minchild 0, minnode 0",
           oxgrow(with_age, minchild = 0L, minnode = 0L), with_age)
}
