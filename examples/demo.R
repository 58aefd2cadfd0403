# kelvora demo: a single-tree analysis of chick growth (R's ChickWeight data), from the data to
# a cross-validated, pruned tree. Run it with `make demo` or
# `Rscript examples/demo.R build/kelvora.so`.
args <- commandArgs(trailingOnly = TRUE)
so <- if (length(args)) args[[1]] else "build/kelvora.so"
invisible(dyn.load(so))
kv <- function(name, ...) .Fortran(name, ..., PACKAGE = "kelvora")

## ---- The data: chicks weighed at 12 ages, four diets --------------------------------------
# Keep the chicks weighed at every age, one block of rows per chick in age order.
cw <- as.data.frame(ChickWeight)
cw$Chick <- as.integer(as.character(cw$Chick))
complete <- as.integer(names(which(table(cw$Chick) == 12)))
cw <- cw[cw$Chick %in% complete, ]
cw <- cw[order(cw$Chick, cw$Time), ]
hatch <- cw$weight[cw$Time == 0]  # weight at hatching, one value per chick
ages <- sort(unique(cw$Time))

chick <- data.frame(
  weight = cw$weight,
  id     = match(cw$Chick, unique(cw$Chick)),
  time   = match(cw$Time, ages),          # time index 1..12
  diet   = as.integer(cw$Diet),
  hatch  = rep(hatch, each = length(ages))
)
covariates <- c(diet = "Diet", hatch = "hatch weight")
vartype <- c(2L, 1L)  # Diet is nominal, hatch weight is ordered
datamat <- as.matrix(chick)
storage.mode(datamat) <- "double"

nsubj <- length(unique(chick$id))
ntime <- length(ages)
cat(sprintf("ChickWeight: %d chicks weighed at all %d ages (days %s), %d rows\n\n",
            nsubj, ntime, paste(ages, collapse = ", "), nrow(datamat)))
print(table(Diet = chick$diet[chick$time == 1], `hatch weight` = hatch))

# The p-value of a split reads Beta function values from two tables sized by the root's
# number of subjects N and time points T.
betatab1 <- beta(1 / 2, seq_len(nsubj - 2) / 2)
betatab2 <- beta((ntime - 1) / 2, seq_len((ntime - 1) * (nsubj - 2)) / 2)

## ---- Helpers ----------------------------------------------------------------------------
maxdepth <- 4L
minchild <- 3L   # each child needs more than 3 chicks
minnode  <- 6L   # a node needs at least 6 chicks to be searched

grow <- function(weight, alpha = 0.05) {
  n <- nrow(datamat)
  nnodes <- 2^maxdepth - 1
  r <- kv("treegrowth", as.double(weight), maxdepth, minchild, minnode, as.double(alpha),
          n, ncol(datamat), ntime, datamat, vartype, betatab1, betatab2, 0, 0,
          nodemat = matrix(0L, n, maxdepth), splitstat = double(nnodes), rootonly = 0L,
          treemat = matrix(0, nnodes, 10))
  r[c("nodemat", "splitstat", "rootonly", "treemat")]
}

level_of <- function(node) floor(log2(node)) + 1

# Rows of `node` (at its level) and the values of the split covariate on each side.
split_sides <- function(tree, node) {
  level <- level_of(node)
  rows <- sum(tree$nodemat[, level] == node)
  covcol <- as.integer(tree$treemat[node, 4])
  noderows <- kv("nodedata", datamat, nrow(datamat), ncol(datamat), as.integer(node),
                 as.integer(level), maxdepth, tree$nodemat, rows,
                 noderows = matrix(0, rows, ncol(datamat)))$noderows
  nval <- length(unique(noderows[, covcol]))
  sv <- kv("splitvec", noderows, rows, 0L, 0L, 0L, vartype, 0L, covcol,
           as.integer(tree$treemat[node, 5]), nval,
           values = double(nval), sides = integer(nval))
  list(covariate = covariates[[covcol - 3]],
       left = sv$values[sv$sides == 0], right = sv$values[sv$sides == 1])
}

show_values <- function(v, name) {
  if (name == "Diet") paste0("{", paste(v, collapse = ","), "}")
  else if (length(v) > 1) sprintf("%g-%g", min(v), max(v)) else format(v)
}

chicks_in <- function(nodemat, node) {
  length(unique(chick$id[nodemat[, level_of(node)] == node]))
}

# A node is split in `nodemat` when some row reaches one of its children.
is_split <- function(nodemat, node) {
  level_of(node) < ncol(nodemat) && any(nodemat[, level_of(node) + 1] %in% c(2 * node, 2 * node + 1))
}

print_tree <- function(tree, nodemat = tree$nodemat, title) {
  cat("\n", title, "\n", sep = "")
  walk <- function(node) {
    indent <- strrep("  ", level_of(node) - 1)
    n <- chicks_in(nodemat, node)
    if (!is_split(nodemat, node)) {
      final <- chick$weight[nodemat[, level_of(node)] == node & chick$time == ntime]
      cat(sprintf("%snode %d: %d chicks, leaf (mean weight on day %d: %.0f g)\n",
                  indent, node, n, max(ages), mean(final)))
      return(invisible())
    }
    s <- split_sides(tree, node)
    tm <- tree$treemat[node, ]
    cat(sprintf("%snode %d: %d chicks, %s %s -> node %d (%d) | %s -> node %d (%d)\n",
                indent, node, n, s$covariate,
                show_values(s$left, s$covariate), 2 * node, chicks_in(nodemat, 2 * node),
                show_values(s$right, s$covariate), 2 * node + 1, chicks_in(nodemat, 2 * node + 1)))
    cat(sprintf("%s  F group %.2f, F interaction %.2f, weight %.1f, p-value %.3g\n",
                indent, tm[6], tm[7], tm[2], tm[9]))
    walk(2 * node)
    walk(2 * node + 1)
  }
  walk(1)
}

# In-sample R-squared of the node means (per node and time point).
fitted_r2 <- function(nodemat) {
  n <- nrow(datamat)
  fit <- kv("treepredict", n, ntime, ncol(nodemat), 0L, nodemat, datamat,
            fitvec = double(n), termvec = integer(n))$fitvec
  y <- chick$weight
  1 - sum((y - fit)^2) / sum((y - mean(y))^2)
}

prune <- function(tree, gamma) {
  kv("gammatreepruning", tree$rootonly, nrow(datamat), as.double(gamma), 1L, maxdepth,
     tree$nodemat, tree$splitstat, pruned = matrix(0L, nrow(datamat), maxdepth))$pruned
}

ncand <- 2^(maxdepth - 1) - 1
gamma_grid <- function(tree) {
  kv("cvtreepruning", tree$rootonly, nrow(datamat), 1, -1, 1L, maxdepth, tree$nodemat,
     tree$splitstat, grid = double(max(ncand, 2)))$grid[seq_len(ncand)]
}

crossvalidate <- function(weight, alpha, gamma, cvmode, grid = double(ncand), nfold = 5L) {
  r <- kv("crossvalidation", as.double(gamma), as.double(alpha), as.integer(cvmode), datamat,
          nrow(datamat), ncol(datamat), nfold, ntime, maxdepth, betatab1, betatab2, 0, 0,
          minchild, minnode, as.double(weight), vartype, grid,
          bestgamma = -1, meanr2 = 0, 0L)
  c(bestgamma = r$bestgamma, r2 = r$meanr2)
}

## ---- Growing trees --------------------------------------------------------------------
cat(sprintf("\nTime alone (the root's means per age) explains R-squared = %.3f\n",
            fitted_r2(matrix(1L, nrow(datamat), 1))))

fixed <- grow(weight = 0.5)
print_tree(fixed, title = "Tree with weight 0.5 on the group F (alpha 0.05):")
cat(sprintf("R-squared of the fitted node means: %.3f\n", fitted_r2(fixed$nodemat)))

searched <- grow(weight = -1)
print_tree(searched, title = "Tree with the weight searched over 0, 0.1, ..., 1 (alpha 0.05):")
cat(sprintf("R-squared of the fitted node means: %.3f\n", fitted_r2(searched$nodemat)))

## ---- Pruning --------------------------------------------------------------------------
# The full tree (every split admitted, alpha = 1) and the gammas at which its links go.
full <- grow(weight = -1, alpha = 1)
print_tree(full, title = "Full tree (alpha 1, weight searched):")
grid <- gamma_grid(full)
cat("\nGamma grid of the full tree:", format(signif(grid, 4)), "\n")
for (g in unique(grid[grid > 0])) {
  pruned <- prune(full, g)
  cat(sprintf("  pruned at gamma %-8.4g splits left: %d, R-squared %.3f\n", g,
              sum(sapply(seq_len(ncand), is_split, nodemat = pruned)), fitted_r2(pruned)))
}
middle <- grid[grid > 0][ceiling(sum(grid > 0) / 2)]
print_tree(full, prune(full, middle),
           title = sprintf("Full tree pruned at gamma = %.4g:", middle))

## ---- Cross-validation -----------------------------------------------------------------
# Five folds of whole chicks; the same seed gives every call the same folds.
cat("\nCross-validation over 5 folds of chicks (weight searched):\n")
set.seed(2024)
tuned <- crossvalidate(weight = -1, alpha = 1, gamma = -1, cvmode = 1, grid = grid)
cat(sprintf("  chosen gamma %.4g (mean fold R-squared at it %.3f)%s\n",
            tuned[["bestgamma"]], tuned[["r2"]],
            if (tuned[["bestgamma"]] == 0) ": gamma 0 keeps every split of the full tree" else ""))

set.seed(2024)
unpruned <- crossvalidate(weight = -1, alpha = 0.05, gamma = -1, cvmode = -1)
set.seed(2024)
pruned <- crossvalidate(weight = -1, alpha = 1, gamma = tuned[["bestgamma"]], cvmode = -1)
cat(sprintf("  cross-validated R-squared: unpruned tree (alpha 0.05) %.3f, pruned at gamma %.4g %.3f\n",
            unpruned[["r2"]], tuned[["bestgamma"]], pruned[["r2"]]))

print_tree(full, prune(full, tuned[["bestgamma"]]),
           title = sprintf("The chosen tree (full tree pruned at gamma = %.4g):",
                           tuned[["bestgamma"]]))
cat(sprintf("R-squared of the fitted node means: %.3f\n",
            fitted_r2(prune(full, tuned[["bestgamma"]]))))
