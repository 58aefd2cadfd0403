# Fixtures of the bootstrap host tests: subjects in blocks, the bootstrap draw through .Fortran,
# and the routing of reference rows through a grown tree written out in R.

# Subjects in blocks of ntime rows, times 1..ntime, covariates of every kind.
blocked <- function(seed, ids, ntime) {
  d <- make_data(seed, ids, ntime)
  d[order(match(d[, 2], ids), d[, 3]), , drop = FALSE]
}

# threetreesbootstrap through .Fortran; outputs start filled with -7.
bootstrap <- function(datamat, ndraw, ntime, nrows = nrow(datamat), ncols = ncol(datamat)) {
  len <- max(ndraw * ntime, 1)
  kcall("threetreesbootstrap", nrow = as.integer(nrows), ndraw = as.integer(ndraw),
        ncol = as.integer(ncols), datamat = datamat, ntime = as.integer(ntime),
        bootdatamat = matrix(-7, len, ncol(datamat)), rowsource = rep(-7L, len))[
    c("bootdatamat", "rowsource")]
}

# The reference rows' node matrix of a tree grown on `learn` (treegrowth's nodemat, splitstat and
# treemat): at an ordered split a row goes to side 1 when its value is at least the cut value, the
# (k + 1)-th smallest value among the node's learning rows for split number k; at a nominal split
# it takes the side of its category among the node's learning rows and stops at the node when
# the category is not among them.
route_reference <- function(learn, g, vartype, ref) {
  D <- ncol(g$nodemat)
  rn <- matrix(0L, nrow(ref), D)
  rn[, 1] <- 1L
  for (L in seq_len(D - 1)) {
    for (k in unique(g$nodemat[g$nodemat[, L] > 0, L])) {
      if (g$splitstat[k] == 0) next
      col <- g$treemat[k, 4]
      sp <- g$treemat[k, 5]
      vals <- sort(unique(learn[g$nodemat[, L] == k, col]))
      here <- rn[, L] == k
      x <- ref[here, col]
      side <- if (vartype[col - 3] == 1) as.integer(x >= vals[sp + 1]) else split_side(x, vals, 2, sp)
      rn[here, L + 1] <- ifelse(is.na(side), 0L, 2L * k + side)
    }
  }
  rn
}
