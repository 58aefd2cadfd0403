# kelvora demo: a single-tree analysis of chick growth (R's ChickWeight data), from the data to a
# cross-validated, pruned tree, with every routine called by .Fortran with named arguments.
# Run it with `make demo`, or `Rscript examples/demo.R build/kelvora.so`.
#
# Section 1 sets up the data and section 2 the small functions the later sections use, next to
# the helpers in examples/demo-helpers.R. Further sections (three trees, bootstrap, their
# cross-validation) can be appended at the end.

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

# The p-value of a split reads two Beta tables, sized by the whole data set's N and T.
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
cat("An integer datamat:", tryCatch(grow(0.5, 0.05, data = intmat), error = conditionMessage),
    "\n\n")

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
print_tree <- function(tree, nodemat = tree$nodemat, data = datamat) {
  tables <- split_tables(tree, data, vartype)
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
