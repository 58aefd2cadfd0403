# kelvora demo: an analysis of chick growth (R's ChickWeight data), from the data to a
# cross-validated, pruned tree and to averages of three trees, with every routine called by
# .Fortran with named arguments.
# Run it with `make demo`, or `Rscript examples/demo.R build/kelvora.so`.
#
# Section 1 sets up the data; sections 2-7 analyse it with a single tree and define the small
# functions that later sections use, next to the helpers in examples/demo-helpers.R. Section 8 is
# the three-trees method, section 9 its bootstrap variant grown across cores. The
# cross-validation of these two methods can be appended at the end.

## ==== 0. Loading the library ===================================================================
args <- commandArgs(trailingOnly = TRUE)
so <- normalizePath(if (length(args)) args[[1]] else "build/kelvora.so", mustWork = TRUE)
dll <- dyn.load(so)  # registers the routines for .Fortran under PACKAGE = "kelvora"
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
here <- if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else
  "examples"
source(file.path(here, "demo-helpers.R"))
# Pictures go next to the library (the build directory), never into the sources.
outdir <- dirname(so)
section <- function(title) {
  cat("\n==== ", title, " ", strrep("=", max(3, 90 - nchar(title))), "\n\n", sep = "")
}

## ==== 1. The data ==============================================================================
section("1. The data: chicks weighed at 12 ages on four diets")
# One row per measurement: response, subject id, time index 1..T, covariates; each subject a
# block of T consecutive rows in time order. Keep the chicks weighed at every age.
cw <- as.data.frame(ChickWeight)
cw$Chick <- as.integer(as.character(cw$Chick))
complete <- as.integer(names(which(table(cw$Chick) == 12)))
cw <- cw[cw$Chick %in% complete, ]
cw <- cw[order(cw$Chick, cw$Time), ]
ages <- sort(unique(cw$Time))                   # days 0, 2, ..., 21
chick <- data.frame(
  weight = cw$weight,
  id     = match(cw$Chick, unique(cw$Chick)),   # subjects 1..45
  time   = match(cw$Time, ages),                # the time index 1..12, not the day
  diet   = as.integer(cw$Diet),                 # nominal
  hatch  = rep(as.integer(cw$weight[cw$Time == 0]), each = length(ages))  # ordered
)
covariates <- c("Diet", "hatch weight")         # names of columns 4 and 5
datamat <- as.matrix(chick)
storage.mode(datamat) <- "double"               # the routines read doubles
vartype <- c(2L, 1L)                            # one entry per covariate: 1 ordered, 2 nominal
ntime <- length(ages)
nsubj <- length(unique(chick$id))
n <- nrow(datamat)

# The p-value of a split reads two Beta tables, built from the N and T of the data passed: here
# the complete chicks at all 12 ages.
betatab1 <- beta(1 / 2, seq_len(nsubj - 2) / 2)                        # N - 2 entries
betatab2 <- beta((ntime - 1) / 2, seq_len((ntime - 1) * (nsubj - 2)) / 2)  # (T-1)(N-2) entries

cat(sprintf("%d chicks weighed at all %d ages (days %s): %d rows\n", nsubj, ntime,
            paste(ages, collapse = ", "), n))
print(table(Diet = chick$diet[chick$time == 1], `hatch weight` = chick$hatch[chick$time == 1]))
cat("\n")
stopifnot(length(check_data(datamat, ntime, vartype, betatab1, betatab2)) == 0)

# The same check catches the everyday mistakes: days in place of the time index, a short
# vartype, a short Beta table.
cat("\nSome mistakes and what the check says:\n")
days <- datamat
days[, 3] <- cw$Time                            # the days instead of the time index
invisible(check_data(days, ntime, vartype, betatab1, betatab2))
invisible(check_data(datamat, ntime, 2L, betatab1[-1], betatab2))

## ==== 2. Growing a tree ========================================================================
section("2. Growing a tree with a fixed weight")
maxdepth <- 4L   # levels, root = level 1
minchild <- 3L   # each child needs more than 3 chicks (minchild * rowmult rows)
minnode  <- 6L   # a node below the root needs at least 6 chicks to be searched
nnodes <- 2^maxdepth - 1

fixed <- .Fortran("treegrowth",
  weight = 0.5,              # weight of the group F in wfstat; -1 searches the weight
  maxdepth = maxdepth, minchild = minchild, minnode = minnode,
  alpha = 0.05,              # significance level of a split
  n = n, ncol = ncol(datamat),
  rowmult = ntime,           # rows per subject, so that minchild and minnode count chicks
  datamat = datamat, vartype = vartype, betatab1 = betatab1, betatab2 = betatab2,
  sparetab1 = 0, sparetab2 = 0,                # never read
  nodemat = matrix(0L, n, maxdepth),           # out: node of every row at every level
  splitstat = double(nnodes),                  # out: wfstat of every split node
  rootonly = 0L,                               # out: 1 when the root was not split
  treemat = matrix(0, nnodes, 10),             # out: one row per node slot
  PACKAGE = "kelvora")

# The same call as a function for the trees below.
grow <- function(weight, alpha, data = datamat) {
  r <- .Fortran("treegrowth", weight = as.double(weight), maxdepth = maxdepth,
                minchild = minchild, minnode = minnode, alpha = as.double(alpha),
                n = nrow(data), ncol = ncol(data), rowmult = ntime, datamat = data,
                vartype = vartype, betatab1 = betatab1, betatab2 = betatab2, sparetab1 = 0,
                sparetab2 = 0, nodemat = matrix(0L, nrow(data), maxdepth),
                splitstat = double(nnodes), rootonly = 0L, treemat = matrix(0, nnodes, 10),
                PACKAGE = "kelvora")
  r[c("nodemat", "splitstat", "rootonly", "treemat")]
}

# R refuses an argument of the wrong storage mode before the routine runs, for instance an
# integer matrix from as.matrix() of integer columns:
intmat <- as.matrix(transform(chick, weight = as.integer(weight)))
cat("A refusal shown on purpose: an integer datamat, which R turns away before the routine runs.\n",
    "  R says: ", tryCatch(grow(0.5, 0.05, data = intmat), error = conditionMessage), "\n",
    "  (as intended: no tree is grown; storage.mode(datamat) <- \"double\" makes it fit)\n\n",
    sep = "")

chicks_in <- function(nodemat, node, data = datamat) {
  length(unique(data[nodemat[, level_of(node)] == node, 2]))
}
show_values <- function(v, covcol) {
  if (covcol == 4) paste0("{", paste(v, collapse = ","), "}")
  else if (length(v) > 1) sprintf("%g-%g", min(v), max(v)) else format(v)
}
# A node is split in `nodemat` when some row reaches one of its children.
is_split <- function(nodemat, node) {
  level_of(node) < ncol(nodemat) &&
    any(nodemat[, level_of(node) + 1] %in% c(2 * node, 2 * node + 1))
}
# The tree node by node: the split's values on each side (split_tables: nodedata + splitvec) and
# its treemat row.
print_tree <- function(tree, nodemat = tree$nodemat, data = datamat, method = "singletree") {
  tables <- split_tables(tree, data, vartype, method)
  names(tables) <- vapply(tables, function(t) t$node, numeric(1))
  walk <- function(node) {
    indent <- strrep("  ", level_of(node) - 1)
    if (!is_split(nodemat, node)) {
      last <- data[nodemat[, level_of(node)] == node & data[, 3] == ntime, 1]
      cat(sprintf("%snode %d: %d chicks, leaf (mean weight on day %d: %.0f g)\n", indent, node,
                  chicks_in(nodemat, node, data), max(ages), mean(last)))
      return(invisible())
    }
    t <- tables[[as.character(node)]]
    tm <- tree$treemat[node, ]
    cat(sprintf("%snode %d: %d chicks, %s %s -> node %d (%d) | %s -> node %d (%d)\n", indent,
                node, chicks_in(nodemat, node, data), covariates[t$covcol - 3],
                show_values(t$values[t$sides == 0], t$covcol), 2 * node,
                chicks_in(nodemat, 2 * node, data), show_values(t$values[t$sides == 1], t$covcol),
                2 * node + 1, chicks_in(nodemat, 2 * node + 1, data)))
    cat(sprintf("%s  F group %.2f, F interaction %.2f, weight %.1f, p-value %.3g\n", indent,
                tm[6], tm[7], tm[2], tm[9]))
    walk(2 * node)
    walk(2 * node + 1)
  }
  walk(1)
}

cat("Tree with weight 0.5 on the group F (alpha 0.05):\n")
print_tree(fixed)
cat("\ntreemat rows of the split nodes (the other rows are all 0):\n")
treemat_cols <- c("node", "weight", "1-weight", "column", "split", "F group", "F inter",
                  "wfstat", "p-value", "combinedp")
show_treemat <- function(tree) {
  tm <- tree$treemat[tree$treemat[, 1] > 0, , drop = FALSE]
  dimnames(tm) <- list(rep("", nrow(tm)), treemat_cols)
  print(signif(tm, 4))
}
show_treemat(fixed)
cat("(column 8 is the splitstat entry of the node; column 10 is 0 with a fixed weight)\n")

# Fitted values: the mean weight of the node's chicks at the same age.
fitted_r2 <- function(nodemat, data = datamat) {
  fit <- .Fortran("treepredict", n = nrow(data), ntime = ntime, maxdepth = ncol(nodemat),
                  unused4 = 0L, nodemat = nodemat, datamat = data,
                  fitvec = double(nrow(data)), termvec = integer(nrow(data)),
                  PACKAGE = "kelvora")$fitvec
  1 - sum((data[, 1] - fit)^2) / sum((data[, 1] - mean(data[, 1]))^2)
}
cat(sprintf("\nR-squared of the node means: %.3f (time alone, the root-only tree: %.3f)\n",
            fitted_r2(fixed$nodemat), fitted_r2(matrix(1L, n, 1))))

## ==== 3. The weight search and treemat column 10 ===============================================
section("3. Searching the weight: p-value (column 9) and combined p-value (column 10)")
# weight = -1 tries the weights 0, 0.1, ..., 1 at every node and keeps the smallest p-value. Such
# a split must also pass the combined p-value of column 10, 1 - (1 - p_group)(1 - p_interaction),
# against 1 - (1 - alpha)^2: a split is admitted when column 9 <= alpha and column 10 <= that.
alpha <- 0.05
searched <- grow(weight = -1, alpha = alpha)
cat("Tree with the weight searched (alpha 0.05):\n")
print_tree(searched)
cat("\n")
show_treemat(searched)

# With alpha = 1 every split with p < 1 is admitted; the smallest alpha that would admit each one
# shows which of the two rules decides.
full <- grow(weight = -1, alpha = 1)
cat("\nThe splits of the full tree (alpha 1) and the smallest alpha that admits each:\n")
cat(sprintf("%6s %8s %12s %12s %14s  %s\n", "node", "weight", "p (col 9)", "comb (col 10)",
            "smallest alpha", "decided by"))
for (k in which(full$treemat[, 1] > 0)) {
  p <- full$treemat[k, 9]
  comb <- full$treemat[k, 10]
  by_comb <- 1 - sqrt(1 - comb)   # the alpha at which 1 - (1 - alpha)^2 = combinedp
  cat(sprintf("%6d %8.1f %12.3g %12.3g %14.3g  %s\n", k, full$treemat[k, 2], p, comb,
              max(p, by_comb), if (by_comb > p) "column 10" else "column 9"))
}
bound <- 1 - (1 - alpha)^2
cat(sprintf("At alpha %.2f the bound on column 10 is 1 - (1 - %.2f)^2 = %.4f.\n", alpha, alpha,
            bound))
for (k in which(full$treemat[, 9] <= alpha & full$treemat[, 10] > bound)) {
  cat(sprintf(paste("Node %d: its p-value %.3g passes alpha %.2f, but its combined p-value %.3g",
                    "exceeds %.4f, so the alpha-%.2f tree leaves node %d unsplit.\n"),
              k, full$treemat[k, 9], alpha, full$treemat[k, 10], bound, alpha, k))
}

## ==== 4. Node means over time, and a picture ===================================================
section("4. Mean weight of every terminal node at every age")
tree <- searched
pred <- .Fortran("treepredict", n = n, ntime = ntime, maxdepth = maxdepth, unused4 = 0L,
                 nodemat = tree$nodemat, datamat = datamat,
                 fitvec = double(n),        # out: the node mean at the row's time index
                 termvec = integer(n),      # out: the row's terminal node
                 PACKAGE = "kelvora")
# Every row of a node at one age has the same fitted value: the node-by-time table of means.
means <- tapply(pred$fitvec, list(node = pred$termvec, day = ages[datamat[, 3]]), unique)
print(round(means, 1))

# What leads to a node: the values of each split on its path, from the split tables.
node_label <- function(tables, node) {
  by_node <- setNames(tables, vapply(tables, function(t) t$node, numeric(1)))
  path <- character(0)
  while (node > 1) {
    t <- by_node[[as.character(node %/% 2)]]
    path <- c(paste(covariates[t$covcol - 3],
                    show_values(t$values[t$sides == node %% 2], t$covcol)), path)
    node <- node %/% 2
  }
  paste(path, collapse = ", ")
}
tables <- split_tables(tree, datamat, vartype)
for (v in as.integer(rownames(means))) cat(sprintf("node %d: %s\n", v, node_label(tables, v)))

png_file <- file.path(outdir, "demo-node-trajectories.png")
png(png_file, width = 800, height = 560,
    type = if (capabilities("cairo")) "cairo" else getOption("bitmapType"))
nodes <- as.integer(rownames(means))
cols <- seq_along(nodes) + 1
matplot(ages, t(means), type = "b", pch = 19, lty = 1, col = cols, xlab = "age (days)",
        ylab = "mean weight (g)", main = "ChickWeight: mean growth in each terminal node")
legend("topleft", bty = "n", col = cols, lty = 1, pch = 19,
       legend = sprintf("node %d: %s (%d chicks)", nodes,
                        vapply(nodes, node_label, "", tables = tables),
                        vapply(nodes, function(v) chicks_in(tree$nodemat, v), numeric(1))))
invisible(dev.off())
cat("\nTrajectories drawn to", png_file, "\n")

## ==== 5. New subjects: routing held-out chicks ==================================================
section("5. Predicting new chicks: routing with nodedata and splitvec")
# Hold out every fifth chick, grow on the others, then send the held-out chicks down the tree.
held <- chick$id %% 5 == 0
train <- datamat[!held, ]
newrows <- datamat[held, ]
train_tree <- grow(weight = -1, alpha = 0.05, data = train)
stopifnot(train_tree$rootonly == 0)
cat(sprintf("Tree grown on %d chicks (%d held out):\n", length(unique(train[, 2])),
            length(unique(newrows[, 2]))))
print_tree(train_tree, data = train)

train_fit <- .Fortran("treepredict", n = nrow(train), ntime = ntime, maxdepth = maxdepth,
                      unused4 = 0L, nodemat = train_tree$nodemat, datamat = train,
                      fitvec = double(nrow(train)), termvec = integer(nrow(train)),
                      PACKAGE = "kelvora")
tables <- split_tables(train_tree, train, vartype)       # nodedata + splitvec per split node
new_nodemat <- route_rows(tables, newrows, maxdepth)
new_pred <- predict_rows(train_fit, train, new_nodemat, newrows)

# The routing reproduces the tree: the training chicks routed the same way land in the nodes
# and get the fitted values that treepredict gives them.
again <- route_rows(tables, train, maxdepth)
stopifnot(identical(again, train_tree$nodemat),
          identical(predict_rows(train_fit, train, again, train), train_fit$fitvec))
# A new chick's prediction is its node's mean over the training chicks at that age.
check <- ave(train[, 1], train_fit$termvec, train[, 3])
stopifnot(!anyNA(new_pred),
          isTRUE(all.equal(new_pred, check[match(paste(terminal_nodes(new_nodemat), newrows[, 3]),
                                                 paste(train_fit$termvec, train[, 3]))])))
cat("\nRouting the training chicks the same way gives treepredict's nodes and fitted values",
    "exactly.\n")

new_chicks <- unique(newrows[, 2])
last <- newrows[, 3] == ntime
cat(sprintf("\nHeld-out chicks on day %d:\n", max(ages)))
print(data.frame(chick = newrows[last, 2], diet = newrows[last, 4], hatch = newrows[last, 5],
                 node = terminal_nodes(new_nodemat)[last], predicted = round(new_pred[last], 1),
                 observed = newrows[last, 1]), row.names = FALSE)
r2_new <- 1 - sum((newrows[, 1] - new_pred)^2) / sum((newrows[, 1] - mean(newrows[, 1]))^2)
cat(sprintf("R-squared on the %d held-out chicks, all ages: %.3f\n", length(new_chicks), r2_new))

## ==== 6. Pruning ===============================================================================
section("6. Pruning the full tree")
ncand <- 2^(maxdepth - 1) - 1   # possible internal nodes
grid <- .Fortran("cvtreepruning", rootonly = full$rootonly, n = n,
                 alpha = 1,            # the tree was grown with alpha 1
                 gamma = -1,           # negative: gamma is to be chosen
                 cvmode = 1L,          # 1: choose; -1 leaves the grid all 0
                 maxdepth = maxdepth, nodemat = full$nodemat, splitstat = full$splitstat,
                 gammagrid = double(max(ncand, 2)),  # at least two entries
                 PACKAGE = "kelvora")$gammagrid[seq_len(ncand)]
cat("The full tree of section 3 (alpha 1):\n")
print_tree(full)
cat("\nGamma grid: 0 (the unpruned tree), then the link value of each pruning step, then 0s:\n")
print(signif(grid, 4))

prune <- function(tree, gamma, prunemode = 1L) {
  .Fortran("gammatreepruning", rootonly = tree$rootonly, n = nrow(tree$nodemat),
           gamma = as.double(gamma),
           prunemode = prunemode,   # 1: cut up to the link equal to gamma; -1: links <= gamma
           maxdepth = maxdepth, nodemat = tree$nodemat, splitstat = tree$splitstat,
           prunednodemat = matrix(0L, nrow(tree$nodemat), maxdepth),
           PACKAGE = "kelvora")$prunednodemat
}
for (g in unique(grid[grid > 0])) {
  pruned <- prune(full, g)
  cat(sprintf("  pruned at gamma %-8.4g splits left: %d, R-squared %.3f\n", g,
              sum(vapply(seq_len(ncand), is_split, TRUE, nodemat = pruned)), fitted_r2(pruned)))
}

## ==== 7. Cross-validation ======================================================================
section("7. Choosing gamma by cross-validation over folds of chicks")
# alpha, gamma and cvmode select the setting: tuning (1, < 0, 1), unpruned evaluation
# (< 1, < 0, -1), pruned evaluation (1, >= 0, -1); anything else computes nothing.
crossvalidate <- function(alpha, gamma, cvmode, gammagrid = double(ncand), nfold = 5L) {
  r <- .Fortran("crossvalidation", gamma = as.double(gamma), alpha = as.double(alpha),
                cvmode = as.integer(cvmode), datamat = datamat, n = n, ncol = ncol(datamat),
                nfold = nfold, ntime = ntime, maxdepth = maxdepth, betatab1 = betatab1,
                betatab2 = betatab2, sparetab1 = 0, sparetab2 = 0, minchild = minchild,
                minnode = minnode, weight = -1, vartype = vartype, gammagrid = gammagrid,
                bestgamma = NaN,      # out; NaN shows an output the call left untouched
                meanr2 = NaN,         # out
                unused21 = 0L, NAOK = TRUE, PACKAGE = "kelvora")
  c(bestgamma = r$bestgamma, r2 = r$meanr2)
}
set.seed(2024)  # the folds come from R's generator
tuned <- crossvalidate(alpha = 1, gamma = -1, cvmode = 1, gammagrid = grid)
cat(sprintf("Tuning (5 folds): chosen gamma %.4g, mean fold R-squared at it %.3f\n",
            tuned[["bestgamma"]], tuned[["r2"]]))
set.seed(2024)
unpruned <- crossvalidate(alpha = 0.05, gamma = -1, cvmode = -1)
set.seed(2024)
pruned <- crossvalidate(alpha = 1, gamma = tuned[["bestgamma"]], cvmode = -1)
cat(sprintf("Unpruned evaluation (alpha 0.05): R-squared %.3f, bestgamma %g (-1: none chosen)\n",
            unpruned[["r2"]], unpruned[["bestgamma"]]))
cat(sprintf("Pruned evaluation at gamma %.4g: R-squared %.3f\n", tuned[["bestgamma"]],
            pruned[["r2"]]))

chosen <- prune(full, tuned[["bestgamma"]])
cat(sprintf("\nThe chosen tree (the full tree pruned at gamma %.4g):\n", tuned[["bestgamma"]]))
print_tree(full, chosen)
cat(sprintf("R-squared of its node means: %.3f\n", fitted_r2(chosen)))

## ==== 8. Three trees ===========================================================================
section("8. Three trees: candidate trees, their subtrees, and the best triples to average")
# The three-trees method averages the fitted values of three trees chosen among many candidates.
# Its growth, threetreestreegrowth, takes treegrowth's arguments and writes the same outputs, but
# scores every candidate split by the split-plot analysis of the node's rows themselves, each row
# on its own side. With ChickWeight's subject-level covariates on complete chicks it finds
# treegrowth's splits. (A covariate that changes within a subject would put a chick on both
# sides: no split-plot analysis then, and its p-values test nothing; see the README.)
grow3 <- function(weight, depth, alpha = 1) {
  nn <- 2^depth - 1
  r <- .Fortran("threetreestreegrowth", weight = as.double(weight), maxdepth = as.integer(depth),
                minchild = minchild, minnode = minnode, alpha = as.double(alpha), n = n,
                ncol = ncol(datamat), rowmult = ntime, datamat = datamat, vartype = vartype,
                betatab1 = betatab1, betatab2 = betatab2, sparetab1 = 0, sparetab2 = 0,
                nodemat = matrix(0L, n, depth), splitstat = double(nn), rootonly = 0L,
                treemat = matrix(0, nn, 10), PACKAGE = "kelvora")
  r[c("nodemat", "splitstat", "rootonly", "treemat")]
}
again3 <- grow3(weight = -1, depth = maxdepth, alpha = 0.05)
split_rows <- searched$treemat[, 1] > 0
cat(sprintf(paste0("The tree of section 3 (weight searched, alpha 0.05) by threetreestreegrowth: ",
                   "nodemat %s,\nF statistics (treemat columns 6-8) within a relative %.1g, ",
                   "p-values (columns 9-10) within %.1g.\n"),
            if (identical(again3$nodemat, searched$nodemat)) "identical" else "different",
            max(abs(again3$treemat[split_rows, 6:8] / searched$treemat[split_rows, 6:8] - 1)),
            max(abs(again3$treemat[split_rows, 9:10] - searched$treemat[split_rows, 9:10]))))

# Candidates: trees grown with alpha 1 under several weights and depths, and every subtree of each
# tree's pruning sequence: threetreescvtreepruning gives the tree's gamma grid and
# threetreesgammatreepruning the subtree at each grid value (gamma 0 returns the tree as grown).
# threetreestreepredict applies each: its fitted values and terminal nodes become one column of
# fitmat and termmat, the two matrices from which threetreestreechoice picks the triples.
weight_label <- function(w) if (w < 0) "searched" else format(w)
root_split <- function(tree) {   # the root's split, from threetreesnodedata and threetreessplitvec
  t <- split_tables(tree, datamat, vartype, method = "threetrees")[[1]]
  paste(covariates[t$covcol - 3], show_values(t$values[t$sides == 0], t$covcol), "|",
        show_values(t$values[t$sides == 1], t$covcol))
}
r2_of <- function(fit, y = datamat[, 1]) 1 - sum((y - fit)^2) / sum((y - mean(y))^2)

settings <- expand.grid(weight = c(-1, 0, 0.5, 1), depth = c(3L, 5L))
candidates <- list()
for (k in seq_len(nrow(settings))) {
  w <- settings$weight[k]
  D <- settings$depth[k]
  tree <- grow3(weight = w, depth = D)
  if (tree$rootonly == 1) next
  grid3 <- .Fortran("threetreescvtreepruning", rootonly = tree$rootonly, n = n, alpha = 1,
                    gamma = -1, cvmode = 1L, maxdepth = D, nodemat = tree$nodemat,
                    splitstat = tree$splitstat, gammagrid = double(max(2^(D - 1) - 1, 2)),
                    PACKAGE = "kelvora")$gammagrid
  for (g in c(0, grid3[grid3 > 0])) {
    pruned <- .Fortran("threetreesgammatreepruning", rootonly = tree$rootonly, n = n,
                       gamma = g, prunemode = 1L, maxdepth = D, nodemat = tree$nodemat,
                       splitstat = tree$splitstat, prunednodemat = matrix(0L, n, D),
                       PACKAGE = "kelvora")$prunednodemat
    fit <- .Fortran("threetreestreepredict", n = n, ntime = ntime, maxdepth = D, unused4 = 0L,
                    nodemat = pruned, datamat = datamat, fitvec = double(n),
                    termvec = integer(n), PACKAGE = "kelvora")
    leaves <- length(unique(fit$termvec))
    if (leaves == 1) next   # the root alone: the choice never takes a tree with one node
    candidates[[length(candidates) + 1]] <- list(
      setting = sprintf("weight %-8s depth %d, gamma %-6.3g", weight_label(w), D, g),
      leaves = leaves, root = root_split(tree), tree = tree, nodemat = pruned,
      fitvec = fit$fitvec, termvec = fit$termvec)
  }
}
# Several settings can give the same tree: keep each one once.
candidates <- candidates[!duplicated(lapply(candidates, `[[`, "fitvec"))]
cat(sprintf(paste("\n%d distinct candidate trees from %d settings (each tree as grown and the",
                  "subtrees\nof its pruning sequence):\n"), length(candidates), nrow(settings)))
print(data.frame(tree = seq_along(candidates),
                 setting = vapply(candidates, `[[`, "", "setting"),
                 leaves = vapply(candidates, `[[`, 0L, "leaves"),
                 R2 = round(vapply(candidates, function(c) r2_of(c$fitvec), 0), 3),
                 `root split` = vapply(candidates, `[[`, "", "root"), check.names = FALSE),
      row.names = FALSE, right = FALSE)

# threetreestreechoice lists the F triples with the smallest error of their averaged fits (the
# sum of squared errors per chick) and the F triples whose trees agree least: the largest of
# their three pairwise adjusted Rand indices between the trees' groupings of the chicks (1: the
# same groups; near 0: no more alike than chance). Neither list is sorted.
choose_triples <- function(candidates, y = datamat[, 1], nlist = 5L) {
  fitmat <- sapply(candidates, `[[`, "fitvec")
  termmat <- sapply(candidates, `[[`, "termvec")   # an integer matrix
  r <- .Fortran("threetreestreechoice", fitmat = fitmat, termmat = termmat, n = nrow(fitmat),
                E = ncol(fitmat), ntime = ntime, y = y, unused7 = 0L, F = nlist,
                tripleidx = matrix(0L, nlist, 6),   # out: trees of each list row
                errlist = matrix(0, nlist, 5),      # out: error, 0, three indices
                divlist = matrix(0, nlist, 5),      # out: the same for the diversity list
                PACKAGE = "kelvora")
  side <- function(idx, lst) {
    filled <- idx[, 1] > 0   # rows that no triple filled keep the largest double as error
    triples <- idx[filled, , drop = FALSE]
    avg <- apply(triples, 1, function(t) r2_of(rowMeans(fitmat[, t])))
    data.frame(trees = apply(triples, 1, paste, collapse = " "),
               `error per chick` = round(lst[filled, 1], 1), R2 = round(avg, 3),
               `ARI 1-2` = round(lst[filled, 3], 3), `ARI 1-3` = round(lst[filled, 4], 3),
               `ARI 2-3` = round(lst[filled, 5], 3), check.names = FALSE)
  }
  err <- side(r$tripleidx[, 1:3, drop = FALSE], r$errlist)
  div <- side(r$tripleidx[, 4:6, drop = FALSE], r$divlist)
  agree <- pmax(div[["ARI 1-2"]], div[["ARI 1-3"]], div[["ARI 2-3"]])
  # The error is the triple's sum of squared errors over the chicks' rows divided by the chicks.
  best <- r$tripleidx[which.min(r$errlist[, 1]), 1:3]
  stopifnot(isTRUE(all.equal(min(r$errlist[, 1]),
                             sum((y - rowMeans(fitmat[, best]))^2) / (length(y) / ntime))))
  list(error = err[order(err[["error per chick"]]), ], diversity = div[order(agree), ],
       best = best, fit = rowMeans(fitmat[, best]))
}
show_triples <- function(triples, candidates, rows = "") {
  cat(sprintf("\nThe best triples by error of the averaged fit%s:\n", rows))
  print(triples$error, row.names = FALSE)
  cat("\nThe most diverse triples (smallest largest pairwise adjusted Rand index):\n")
  print(triples$diversity, row.names = FALSE)
  cat("\nThe chosen triple, the one with the smallest error:\n")
  for (e in triples$best) {
    cand <- candidates[[e]]
    cat(sprintf("  tree %2d: %s %d leaves%s\n", e, cand$setting, cand$leaves,
                if (is.null(cand$root)) "" else paste(", root", cand$root)))
  }
}
triples <- choose_triples(candidates)
show_triples(triples, candidates)
# Every R-squared here is the fit to the rows the trees were grown on, as for the single tree;
# the cross-validation of the three-trees methods will give their predictive R-squared.
r2_single <- fitted_r2(chosen)
r2_three <- r2_of(triples$fit)
cat(sprintf("R-squared of its averaged fit: %.3f; the single tree of section 7: %.3f\n", r2_three,
            r2_single))

## ==== 9. Bootstrap three trees, grown across cores =============================================
section("9. Bootstrap trees: B samples of chicks, trees grown across cores, the best triples")
# The bootstrap variant grows each candidate tree on a bootstrap sample of whole chicks and sends
# the original rows down the same splits, so that every tree predicts the original data:
#   threetreesbootstrap          draws nsubj chicks with replacement from R's generator; every
#                                draw becomes a new chick numbered by the draw
#   threetreesboottreegrowth     grows a tree on the sample (the row-wise analysis of section 8)
#                                and routes the original rows, the reference rows, along
#   threetreesbootcvtreepruning  the tree's gamma grid
#   threetreesbootgammatreepruning  prunes the tree and the reference rows' paths together
#   threetreesboottreepredict    predicts every original row by the mean of the sample's rows in
#                                its terminal node at its time index
# Every routine runs on the thread that calls it; B trees are spread over cores from R. Each
# replicate is a function of its own random stream alone (L'Ecuyer-CMRG streams, one per
# replicate), so the trees do not depend on the number of cores or the order of the work.
library(parallel)
B <- 24L                 # a modest number, so that the demo stays quick
depth_b <- maxdepth
nn_b <- 2^depth_b - 1
nboot <- nsubj * ntime   # rows of a sample of nsubj chicks

boot_replicate <- function(seed) {
  assign(".Random.seed", seed, envir = globalenv())   # this replicate's stream
  s <- .Fortran("threetreesbootstrap", n = n, ndraw = nsubj, ncol = ncol(datamat),
                datamat = datamat, ntime = ntime,
                bootdatamat = matrix(0, nboot, ncol(datamat)),   # out: the sample
                rowsource = integer(nboot),                      # out: its rows' source rows
                PACKAGE = "kelvora")
  g <- .Fortran("threetreesboottreegrowth",
                nodemat = matrix(0L, nboot, depth_b),     # out: the sample's tree
                refnodemat = matrix(0L, n, depth_b),      # out: the original rows' paths
                splitstat = double(nn_b), rootonly = 0L,  # out; there is no treemat
                n = nboot, ncol = ncol(datamat), datamat = s$bootdatamat, vartype = vartype,
                weight = -1, betatab1 = betatab1, betatab2 = betatab2,
                sparetab1 = 0, sparetab2 = 0, rowmult = ntime, minchild = minchild,
                refdata = datamat, nref = n,              # the reference rows: the original data
                alpha = 1, maxdepth = depth_b, minnode = minnode, PACKAGE = "kelvora")
  grid_b <- .Fortran("threetreesbootcvtreepruning", rootonly = g$rootonly, n = nboot,
                     alpha = 1, gamma = -1, cvmode = 1L, maxdepth = depth_b, nodemat = g$nodemat,
                     splitstat = g$splitstat, gammagrid = double(max(2^(depth_b - 1) - 1, 2)),
                     PACKAGE = "kelvora")$gammagrid
  list(sample = s$bootdatamat, rowsource = s$rowsource, nodemat = g$nodemat,
       refnodemat = g$refnodemat, splitstat = g$splitstat, rootonly = g$rootonly,
       gammagrid = grid_b)
}

old_kind <- RNGkind("L'Ecuyer-CMRG")
set.seed(2024)
seeds <- vector("list", B)
seeds[[1]] <- .Random.seed
for (b in seq_len(B)[-1]) seeds[[b]] <- nextRNGStream(seeds[[b - 1]])
# mclapply forks workers (on Windows, parLapply over makeCluster(2) with the library loaded in
# every worker takes the same seeds).
on_two <- system.time(boot <- mclapply(seeds, boot_replicate, mc.cores = 2))[["elapsed"]]
rerun <- mclapply(seeds, boot_replicate, mc.cores = 2)
on_one <- system.time(in_order <- lapply(rev(seeds), boot_replicate))[["elapsed"]]
RNGkind(old_kind[1])
# A tree of 540 rows takes milliseconds, about what starting a worker costs: the cores pay off as
# the data or B grow.
cat(sprintf("%d bootstrap trees: %.2f s on 2 cores, %.2f s on one core.\n", B, on_two, on_one))
cat(sprintf(paste("The same seeds again give identical trees, on 2 cores: %s; on one core with the",
                  "replicates\nin reverse order: %s.\n"),
            identical(boot, rerun), identical(boot, rev(in_order))))

# What the samples hold: a chick drawn twice enters twice; the others are out of the sample.
drawn <- vapply(boot, function(r) length(unique(datamat[r$rowsource, 2])), 0)
cat(sprintf("Distinct original chicks per sample of %d draws: %s (mean %.1f)\n", nsubj,
            paste(range(drawn), collapse = "-"), mean(drawn)))

# The bootstrap growth writes no treemat, but it takes every decision from the sample alone:
# threetreestreegrowth on the same sample gives the same tree and names its splits.
twin <- .Fortran("threetreestreegrowth", weight = -1, maxdepth = depth_b, minchild = minchild,
                 minnode = minnode, alpha = 1, n = nboot, ncol = ncol(datamat), rowmult = ntime,
                 datamat = boot[[1]]$sample, vartype = vartype, betatab1 = betatab1,
                 betatab2 = betatab2, sparetab1 = 0, sparetab2 = 0,
                 nodemat = matrix(0L, nboot, depth_b), splitstat = double(nn_b), rootonly = 0L,
                 treemat = matrix(0, nn_b, 10), PACKAGE = "kelvora")
stopifnot(identical(twin$nodemat, boot[[1]]$nodemat),
          identical(twin$splitstat, boot[[1]]$splitstat))
cat(paste("\nThe tree of sample 1 (chicks counted by draw), named by threetreestreegrowth on the",
          "same sample:\n"))
print_tree(twin, data = boot[[1]]$sample, method = "threetrees")

# Candidates: every bootstrap tree and the subtrees of its pruning sequence, each applied to the
# original rows. A reference row whose Diet the sample's node never saw stops at that internal
# node and is predicted 0; a tree that cannot place every original chick is left out. Such a row
# is found by its terminal node (termvec), which is no terminal node of the sample's rows, never
# by a prediction of 0: a node whose responses are all 0 (pre-dose concentrations, say) predicts
# 0 as well, and its tree is a good one.
boot_candidates <- list()
left_out <- 0
for (b in seq_len(B)) {
  r <- boot[[b]]
  if (r$rootonly == 1) next
  for (g in c(0, r$gammagrid[r$gammagrid > 0])) {
    p <- .Fortran("threetreesbootgammatreepruning", rootonly = r$rootonly, n = nboot, nref = n,
                  gamma = g, prunemode = 1L, maxdepth = depth_b, nodemat = r$nodemat,
                  refnodemat = r$refnodemat, splitstat = r$splitstat,
                  prunednodemat = matrix(0L, nboot, depth_b),    # out
                  prunedrefnodemat = matrix(0L, n, depth_b),     # out: cut at the same nodes
                  PACKAGE = "kelvora")
    fit <- .Fortran("threetreesboottreepredict", nref = n, n = nboot, ntime = ntime,
                    maxdepth = depth_b, nodemat = p$prunednodemat,
                    refnodemat = p$prunedrefnodemat, datamat = r$sample, refdata = datamat,
                    unused9 = 0L, fitvec = double(n),   # out: prediction of every original row
                    termvec = integer(n),               # out: its terminal node
                    PACKAGE = "kelvora")
    leaves <- length(unique(terminal_nodes(p$prunednodemat)))
    if (leaves == 1) next
    if (!all(fit$termvec %in% terminal_nodes(p$prunednodemat))) {
      left_out <- left_out + 1
      next
    }
    boot_candidates[[length(boot_candidates) + 1]] <- list(
      setting = sprintf("sample %2d, gamma %-6.3g", b, g), leaves = leaves,
      fitvec = fit$fitvec, termvec = fit$termvec)
  }
}
boot_candidates <- boot_candidates[!duplicated(lapply(boot_candidates, `[[`, "fitvec"))]
# A sample holds about two thirds of the chicks: on the original rows a tree's R-squared is partly
# a fit and partly a prediction of chicks the tree never saw.
r2_boot <- vapply(boot_candidates, function(c) r2_of(c$fitvec), 0)
cat(sprintf("\n%d distinct candidate trees from the %d samples; %s.\n", length(boot_candidates), B,
            if (left_out == 0) "every original chick reached a leaf of every tree" else
              sprintf("%d left out, where some original chick stopped at an internal node",
                      left_out)))
cat(sprintf("R-squared of one tree on the original rows: %.3f to %.3f (median %.3f)\n",
            min(r2_boot), max(r2_boot), median(r2_boot)))

boot_triples <- choose_triples(boot_candidates)
show_triples(boot_triples, boot_candidates, rows = " on the original rows")
cat(sprintf(paste("R-squared of its averaged fit on the original rows: %.3f\n  (the three trees of",
                  "section 8: %.3f; the single tree of section 7: %.3f)\n"),
            r2_of(boot_triples$fit), r2_three, r2_single))

## ==== 10. Cross-validation of the three trees and of the bootstrap design =====================
section("10. Cross-validating three trees grown on three bootstrap samples of the chicks")
# Three data sets of the same shape: bootstrap samples of the chicks. Each tree is grown on its
# own data set; the held-out chicks of all three, pooled, are routed through every tree. The
# samples share their chicks, which the R-squared below do not allow for: see the end of the
# section.
set.seed(2024)
boot_sample <- function(from = datamat) {
  ndraw <- nrow(from) %/% ntime
  .Fortran("threetreesbootstrap", n = nrow(from), ndraw = ndraw, ncol = ncol(from),
           datamat = from, ntime = ntime, bootdatamat = matrix(0, ndraw * ntime, ncol(from)),
           rowsource = integer(ndraw * ntime), PACKAGE = "kelvora")
}
draws <- replicate(3, boot_sample(), simplify = FALSE)
sets <- lapply(draws, `[[`, "bootdatamat")
ncand <- 2^(maxdepth - 1) - 1
# The gamma grid of a tree grown on a whole data set, as tuning needs it.
threetrees_grid <- function(data) {
  g <- .Fortran("threetreestreegrowth", weight = 0.5, maxdepth = maxdepth, minchild = minchild,
                minnode = minnode, alpha = 1, n = nrow(data), ncol = ncol(data), rowmult = ntime,
                datamat = data, vartype = vartype, betatab1 = betatab1, betatab2 = betatab2,
                sparetab1 = 0, sparetab2 = 0, nodemat = matrix(0L, nrow(data), maxdepth),
                splitstat = double(nnodes), rootonly = 0L, treemat = matrix(0, nnodes, 10),
                PACKAGE = "kelvora")
  .Fortran("threetreescvtreepruning", rootonly = g$rootonly, n = nrow(data), alpha = 1,
           gamma = -1, cvmode = 1L, maxdepth = maxdepth, nodemat = g$nodemat,
           splitstat = g$splitstat, gammagrid = double(max(ncand, 2)),
           PACKAGE = "kelvora")$gammagrid
}
grids <- lapply(sets, threetrees_grid)
nfold <- 5L
# Tuning runs on the caller's folds: balanced, each chick's rows in one fold.
folds <- lapply(1:3, function(k) rep(sample(rep_len(seq_len(nfold), nsubj)), each = ntime))
threetree_cv <- function(alpha, gamma, cvmode) {
  r <- .Fortran("threetreesthreetreecv", gamma = as.double(gamma), alpha = as.double(alpha),
                cvmode = as.integer(cvmode), datamat1 = sets[[1]], datamat2 = sets[[2]],
                datamat3 = sets[[3]], n = n, ncol = ncol(datamat), nfold = nfold, ntime = ntime,
                maxdepth = maxdepth, betatab1 = betatab1, betatab2 = betatab2, sparetab1 = 0,
                sparetab2 = 0, minchild = minchild, minnode = minnode, weight = 0.5,
                vartype = vartype, gammagrid1 = grids[[1]], gammagrid2 = grids[[2]],
                gammagrid3 = grids[[3]], bestgamma1 = -1, bestgamma2 = -1, bestgamma3 = -1,
                meanr2tree1 = 0, meanr2tree2 = 0, meanr2tree3 = 0, meanr2average = 0,
                userfolds1 = folds[[1]], userfolds2 = folds[[2]], userfolds3 = folds[[3]],
                spare = 0L, PACKAGE = "kelvora")
  m <- rbind(gamma = c(r$bestgamma1, r$bestgamma2, r$bestgamma3, NA),
             `mean R2` = c(r$meanr2tree1, r$meanr2tree2, r$meanr2tree3, r$meanr2average))
  colnames(m) <- c("tree 1", "tree 2", "tree 3", "average")
  round(m, 3)
}
cat("Unpruned trees (alpha 0.05; folds drawn from R's generator):\n")
print(threetree_cv(0.05, -1, -1L))
cat("\nTuned: each tree's gamma chosen on the caller's folds, the trees pruned there:\n")
print(threetree_cv(1, -1, 1L))

# What these R-squared measure. A chick drawn twice is two chicks of its sample, and the folds
# are drawn over the sample's chicks: a held-out chick often has a copy among the training rows
# of its own sample. The average is scored on the held-out rows of all three samples, whose folds
# differ: most of those chicks are among another sample's training rows.
chick_of <- lapply(draws, function(d) datamat[d$rowsource, 2])   # original chick of every row
shares <- overlap(chick_of, folds, nfold)   # held-out rows whose chick is among training rows
cat(sprintf(paste("\nThese R2 are no estimate for new chicks: a chick drawn twice is two chicks",
                  "of its sample, and in\nthe tuned call's folds %.0f %% of a sample's held-out",
                  "rows have a copy of their chick among its\ntraining rows; %.0f %% of the pooled",
                  "held-out rows, on which the average is scored, belong to a\nchick that some",
                  "tree learnt from.\n"), shares[["own"]], shares[["any"]]))

# An estimate for new chicks: whole chicks held out, the three samples drawn from the other
# chicks, a tree grown on each with the held-out chicks routed along as reference rows, and the
# held-out chicks predicted by each tree and by the average (examples/shared-subjects.R compares
# the two over seeds and on a second data set). It draws from its own seed and puts R's stream
# back, so that section 11 draws the same folds with it or without it.
stream <- .Random.seed
set.seed(2024)
chick_fold <- sample(rep_len(seq_len(nfold), nsubj))
stopped <- 0
heldout <- vapply(seq_len(nfold), function(j) {
  train <- datamat[chick_fold[datamat[, 2]] != j, ]
  test <- datamat[chick_fold[datamat[, 2]] == j, ]
  pred <- vapply(1:3, function(k) {
    s <- boot_sample(from = train)
    g <- .Fortran("threetreesboottreegrowth", nodemat = matrix(0L, nrow(train), maxdepth),
                  refnodemat = matrix(0L, nrow(test), maxdepth), splitstat = double(nnodes),
                  rootonly = 0L, n = nrow(train), ncol = ncol(datamat), datamat = s$bootdatamat,
                  vartype = vartype, weight = 0.5, betatab1 = betatab1, betatab2 = betatab2,
                  sparetab1 = 0, sparetab2 = 0, rowmult = ntime, minchild = minchild,
                  refdata = test, nref = nrow(test), alpha = 0.05, maxdepth = maxdepth,
                  minnode = minnode, PACKAGE = "kelvora")
    p <- .Fortran("threetreesboottreepredict", nref = nrow(test), n = nrow(train), ntime = ntime,
                  maxdepth = maxdepth, nodemat = g$nodemat, refnodemat = g$refnodemat,
                  datamat = s$bootdatamat, refdata = test, unused9 = 0L,
                  fitvec = double(nrow(test)), termvec = integer(nrow(test)), PACKAGE = "kelvora")
    stopped <<- stopped + sum(!p$termvec %in% terminal_nodes(g$nodemat))
    p$fitvec
  }, double(nrow(test)))
  c(apply(pred, 2, r2_of, y = test[, 1]), r2_of(rowMeans(pred), test[, 1]))
}, double(4))
assign(".Random.seed", stream, envir = globalenv())
cat(sprintf(paste("An estimate for new chicks (%d folds of whole chicks, the samples drawn from",
                  "the other chicks;\nunpruned trees, alpha 0.05; %d held-out rows stopped at an",
                  "internal node):\n"), nfold, stopped))
print(round(matrix(rowMeans(heldout), 1, dimnames = list("mean R2", c("tree 1", "tree 2",
                                                                      "tree 3", "average"))), 3))

section("11. Choosing gamma for the bootstrap trees by cross-validation")
grid <- threetrees_grid(datamat)
boot_cv <- .Fortran("threetreesbootcrossvaridation", gamma = -1, alpha = 1, cvmode = 1L,
                    datamat = datamat, n = n, ncol = ncol(datamat), nfold = nfold, ntime = ntime,
                    maxdepth = maxdepth, betatab1 = betatab1, betatab2 = betatab2,
                    sparetab1 = 0, sparetab2 = 0, minchild = minchild, minnode = minnode,
                    weight = 0.5, vartype = vartype, gammagrid = grid, bestgamma = -1,
                    foldvec = integer(n), spare = 0L, PACKAGE = "kelvora")
steps <- grid[c(1, which(grid[-1] > 0) + 1)]  # 0, then the links; the padding zeros dropped
cat(sprintf("gamma chosen from the grid %s: %.4g\n", paste(signif(steps, 4), collapse = ", "),
            boot_cv$bestgamma))
cat("The drawn folds (chicks per fold):\n")
print(split(unique(chick$id), boot_cv$foldvec[chick$time == 1]))
