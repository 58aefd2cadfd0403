# R helpers of the kelvora demo (examples/demo.R): a check of a data set before the first call,
# and the routing of new subjects through a grown tree with `nodedata` and `splitvec` (or their
# three-trees counterparts). They are plain R on top of the registered routines; copy them into
# your own session as you need them.

# Level of a node: the nodemat column that holds it (root 1, nodes 2-3 level 2, 4-7 level 3, ...).
level_of <- function(node) floor(log2(node)) + 1

# ---- Checking a data set -----------------------------------------------------------------------
# The routines validate nothing: a wrong layout gives silent garbage or reads past an array. This
# looks for the usual mistakes and prints one line per problem. It returns the problems
# (invisibly); an empty vector means the data set fits the calls.
check_data <- function(datamat, ntime, vartype, betatab1, betatab2, quiet = FALSE) {
  problems <- character(0)
  notes <- character(0)
  problem <- function(...) problems <<- c(problems, sprintf(...))
  note <- function(...) notes <<- c(notes, sprintf(...))
  report <- function() {
    if (!quiet) {
      for (p in problems) cat("data check: problem: ", p, "\n", sep = "")
      for (p in notes) cat("data check: note: ", p, "\n", sep = "")
    }
    invisible(problems)
  }
  show <- function(v, k = 6) {
    v <- sort(unique(v))
    paste0(paste(head(v, k), collapse = ", "), if (length(v) > k) ", ..." else "")
  }

  if (!is.matrix(datamat)) {
    problem("datamat is a %s, not a matrix: use as.matrix()", class(datamat)[1])
    return(report())
  }
  if (storage.mode(datamat) != "double") {
    problem(paste("datamat has storage mode \"%s\"; the routines read doubles and R refuses it:",
                  "storage.mode(datamat) <- \"double\""), storage.mode(datamat))
    if (!is.numeric(datamat)) return(report())
  }
  if (ncol(datamat) < 4) {
    problem("datamat has %d columns; it needs response, subject id, time index and covariates",
            ncol(datamat))
    return(report())
  }
  n <- nrow(datamat)
  ncov <- ncol(datamat) - 3
  if (anyNA(datamat[, 1])) problem("the response (column 1) holds NA: node means become NaN")
  if (anyNA(datamat[, -1])) {
    cols <- which(colSums(is.na(datamat)) > 0)
    problem("column(s) %s hold NA: growth refuses every node with a missing id, time or covariate",
            paste(setdiff(cols, 1), collapse = ", "))
    return(report())
  }

  if (!is.integer(ntime) || length(ntime) != 1) {
    problem("ntime must be one integer (storage mode \"integer\"): ntime <- %dL",
            as.integer(ntime[1]))
  }
  T <- as.integer(ntime[1])
  id <- datamat[, 2]
  time <- datamat[, 3]
  if (any(id != round(id))) {
    problem("subject ids (column 2) must be whole numbers; they hold %s", show(id[id != round(id)]))
  }
  # Growth rounds ids to 32-bit integers and refuses every node that holds one outside
  # 1..2^31 - 1: ids numbered from 0, and hospital record numbers, which are often larger.
  refused_ids <- function(bad, which) {
    if (!length(bad)) return()
    problem(paste("%d of %d subjects have ids %s (%s): growth refuses every node that holds one,",
                  "so a tree grown on rows that include one is root-only; number the subjects",
                  "1..N: datamat[, 2] <- match(datamat[, 2], unique(datamat[, 2]))"),
            length(bad), length(unique(id)), which,
            paste0(paste(sprintf("%.15g", head(bad, 3)), collapse = ", "),
                   if (length(bad) > 3) ", ..." else ""))
  }
  refused_ids(sort(unique(id[id < 0.5])), "0 or below")
  refused_ids(sort(unique(id[id >= 2^31])), "at or above 2^31 = 2147483648")
  # The two ways to a time index: a schedule common to all subjects, or each subject's own times.
  recipe <- paste("with one schedule for all subjects use match(time, sort(unique(time))); with",
                  "each subject's own times the visit number ave(time, id, FUN = seq_along),",
                  "rows ordered by subject and time")
  time_ok <- !(any(time != round(time)) || any(time < 1) || any(time > T))
  visits_ok <- FALSE
  repeated <- FALSE
  if (!time_ok) {
    problem("column 3 must be the time index 1..T (T = ntime = %d), not the times; it holds %s: %s",
            T, show(time), recipe)
  } else if (max(time) != T) {
    problem("the largest time index is %g but ntime is %d", max(time), T)
  } else {
    # The split-plot F tests hold only when every subject is seen once at every time index.
    # Replicates (two rows of one subject at one time index) keep every index present, so they
    # are named on their own; the blocks below would only call them a sorting problem.
    repeated <- duplicated(cbind(id, time))
    if (any(repeated)) {
      rep_ids <- unique(id[repeated])
      problem(paste("%d of %d subjects have more than one row at a time index (subject %g has",
                    "%d rows at time index %g): the routines take one row per subject and time",
                    "index; average the replicates, e.g. aggregate(y ~ id + time +",
                    "covariates, data, mean), or keep one of them"),
              length(rep_ids), length(unique(id)), rep_ids[1],
              sum(id == rep_ids[1] & time == time[repeated][1]), time[repeated][1])
    }
    visits <- tapply(time, id, function(v) length(unique(v)))
    if (T >= 4 && 2 * max(visits) <= T) {
      problem(paste("no subject has more than %d of the T = %d time indices: column 3 holds",
                    "times (or numbers every subject's own times), not visit indices; %s"),
              max(visits), T, recipe)
    } else if (any(visits < T)) {
      short <- as.numeric(names(visits)[visits < T])
      problem(paste("%d of %d subjects lack visits (ids %s; subject %g has time indices %s):",
                    "the F tests are valid only with every subject at every time index 1..%d;",
                    "keep the complete subjects"), length(short), length(visits), show(short),
              short[1], paste(time[id == short[1]], collapse = ", "), T)
      # Few complete subjects (fewer than half of them) usually mean T is the longest follow-up
      # rather than a schedule most subjects kept: show what a smaller T would keep. A subject
      # counts for t when it is seen at every time index 1..t.
      if (2 * (length(visits) - length(short)) < length(visits)) {
        first_gap <- tapply(time, id, function(v) min(setdiff(seq_len(T + 1), v)))
        kept <- vapply(seq_len(T), function(t) sum(first_gap > t), numeric(1))
        note(paste("only %d of %d subjects are seen at every time index 1..%d; subjects seen at",
                   "every time index 1..t, for t = 1..%d: %s; keep time indices 1..t of those",
                   "subjects (ntime <- t) to trade time points for subjects"),
             length(visits) - length(short), length(visits), T, T,
             paste(kept, collapse = ", "))
      }
    } else {
      visits_ok <- TRUE
    }
  }

  # Balanced subject blocks: subject s is rows (s-1)T+1 .. sT, one row per time index. Missing
  # visits and times in place of indices mix the blocks too; the message above says why, so the
  # blocks' contents are examined only without them. So do replicates, unless they come as whole
  # copied blocks, each holding every time index once.
  if (T >= 1 && n %% T != 0) {
    problem(paste("%d rows are not blocks of T = %d rows per subject; cross-validation and",
                  "the bootstrap take subject s as rows (s-1)T+1..sT"), n, T)
  } else if (T >= 1 && (visits_ok || !time_ok) &&
             !(any(repeated) &&
               any(tapply(time, rep(seq_len(n %/% T), each = T), anyDuplicated) > 0))) {
    block <- rep(seq_len(n %/% T), each = T)
    ids_in <- tapply(id, block, function(v) length(unique(v)))
    bad <- which(ids_in != 1)
    if (length(bad)) {
      b <- bad[1]
      problem("rows %d-%d mix subjects %s: sort the rows by subject, then by time index",
              (b - 1) * T + 1, b * T, paste(unique(id[block == b]), collapse = ", "))
    } else {
      first <- id[seq(1, n, by = T)]
      if (anyDuplicated(first)) {
        problem("subject %g has more than one block of %d rows", first[anyDuplicated(first)], T)
      }
    }
  }
  N <- length(unique(id))
  if (N < 3) problem("%d subjects: a split needs at least 3", N)
  if (T < 2) problem("ntime is %d: a split needs at least 2 time points", T)

  if (storage.mode(vartype) != "integer") {
    problem("vartype has storage mode \"%s\"; R refuses it: vartype <- as.integer(vartype)",
            storage.mode(vartype))
  }
  if (length(vartype) != ncov) {
    problem("vartype has %d entr%s for %d covariates (columns 4..%d): one entry per covariate",
            length(vartype), if (length(vartype) == 1) "y" else "ies", ncov, ncol(datamat))
  } else if (!all(vartype %in% c(1, 2))) {
    problem("vartype holds %s: 1 ordered, 2 nominal", show(vartype))
  } else {
    for (k in seq_len(ncov)) {
      v <- sort(unique(datamat[, k + 3]))
      if (length(v) > 1 && any(diff(v) < 1e-10)) {
        problem("column %d holds distinct values closer than 1e-10; routing cannot tell them apart",
                k + 3)
      }
      if (vartype[k] == 2 && length(v) > 31) {
        problem("column %d is nominal with %d categories; at most 31 can be split", k + 3,
                length(v))
      } else if (vartype[k] == 2 && length(v) > 12) {
        note("column %d is nominal with %d categories: each node scores 2^%d - 1 = %.0f splits",
             k + 3, length(v), length(v) - 1, 2^(length(v) - 1) - 1)
      } else if (vartype[k] == 1 && N >= 50 && length(v) >= N) {
        note(paste("column %d has a distinct value per subject: each node scores about",
                   "%d splits x %d subjects"), k + 3, length(v) - 1, N)
      }
    }
  }

  # The p-value reads Beta(1/2, k/2) at k = N - 2 and Beta((T-1)/2, k/2) at k = (T-1)(N-2), with
  # N and T of the data set passed (every node and fold has at most these). betatab2's values
  # depend on T: tables built before T was chosen hold those of another T.
  tables <- list(
    list(name = "betatab1", tab = betatab1, need = N - 2, a = 1 / 2,
         build = "beta(1/2, seq_len(N - 2) / 2)", why = ""),
    list(name = "betatab2", tab = betatab2, need = (T - 1) * (N - 2), a = (T - 1) / 2,
         build = "beta((T - 1)/2, seq_len((T - 1) * (N - 2)) / 2)",
         why = sprintf(paste(" for T = ntime = %d (tables built for another T, such as the",
                             "longest follow-up before T was chosen, hold others)"), T)))
  for (b in tables) {
    if (b$need < 1) next
    if (storage.mode(b$tab) != "double") {
      problem("%s has storage mode \"%s\"; R refuses it", b$name, storage.mode(b$tab))
    } else if (length(b$tab) < b$need) {
      problem("%s has %d entries; N = %d subjects and T = %d need %d: %s <- %s", b$name,
              length(b$tab), N, T, b$need, b$name, b$build)
    } else if (!isTRUE(all.equal(b$tab[seq_len(b$need)], beta(b$a, seq_len(b$need) / 2),
                                 tolerance = 1e-12))) {
      problem("%s does not hold the Beta values%s: %s <- %s", b$name, b$why, b$name, b$build)
    }
  }
  if (!quiet && !length(problems)) {
    cat(sprintf("data check: ok (%d subjects x %d time points, %d covariate%s)\n", N, T, ncov,
                if (ncov == 1) "" else "s"))
  }
  report()
}

# ---- Routing new subjects through a grown tree --------------------------------------------------
# `treemat` names each split node's covariate column and split number but not its values;
# `nodedata` gives the rows the node held in growth and `splitvec` turns them into the node's
# sorted distinct values and the side (0 left, 1 right) of each. One table per split node.
# A three-trees tree (threetreestreegrowth) is read with the three-trees accessors: pass
# method = "threetrees" (threetreesnodedata has no maxdepth argument; the results are the same).
split_tables <- function(tree, datamat, vartype, method = c("singletree", "threetrees")) {
  method <- match.arg(method)
  maxdepth <- ncol(tree$nodemat)
  lapply(which(tree$treemat[, 1] > 0), function(node) {
    level <- level_of(node)
    m <- sum(tree$nodemat[, level] == node)
    noderows <- if (method == "singletree") {
      .Fortran("nodedata", datamat = datamat, n = nrow(datamat), ncol = ncol(datamat),
               node = as.integer(node), level = as.integer(level), maxdepth = maxdepth,
               nodemat = tree$nodemat, m = m, noderows = matrix(0, m, ncol(datamat)),
               PACKAGE = "kelvora")$noderows
    } else {
      .Fortran("threetreesnodedata", datamat = datamat, n = nrow(datamat), ncol = ncol(datamat),
               node = as.integer(node), level = as.integer(level), nodemat = tree$nodemat, m = m,
               noderows = matrix(0, m, ncol(datamat)), PACKAGE = "kelvora")$noderows
    }
    covcol <- as.integer(tree$treemat[node, 4])
    nval <- length(unique(noderows[, covcol]))
    sv <- .Fortran(if (method == "singletree") "splitvec" else "threetreessplitvec",
                   noderows = noderows, m = m, unused3 = 0L, unused4 = 0L,
                   unused5 = 0L, vartype = vartype, unused7 = 0L, covcol = covcol,
                   splitno = as.integer(tree$treemat[node, 5]), nval = nval,
                   splitvalues = double(nval), splitsides = integer(nval), PACKAGE = "kelvora")
    kind <- vartype[covcol - 3]
    list(node = node, level = level, covcol = covcol, kind = kind,
         values = sv$splitvalues, sides = sv$splitsides,
         # An ordered split sends every value from the smallest right-hand value up to the right.
         cutvalue = if (kind == 1) min(sv$splitvalues[sv$splitsides == 1]) else NA)
  })
}

# The nodemat of new rows (datamat layout) under the split tables: an ordered split sends a row
# right when its value is at least the cut value (the rule the library's cross-validation applies
# to held-out rows); a nominal split sends it by the side of its category, and a category the
# node never saw in growth stops the row at that node.
route_rows <- function(tables, newdata, maxdepth) {
  nodemat <- matrix(0L, nrow(newdata), maxdepth)
  nodemat[, 1] <- 1L
  for (tab in tables) {  # in node order, so every parent is routed before its children
    at <- which(nodemat[, tab$level] == tab$node)
    x <- newdata[at, tab$covcol]
    side <- if (tab$kind == 1) {
      as.integer(x >= tab$cutvalue)
    } else {
      vapply(x, function(v) {
        hit <- which(abs(v - tab$values) < 1e-10)
        if (length(hit)) tab$sides[hit[length(hit)]] else NA_integer_
      }, integer(1))
    }
    ok <- !is.na(side)
    nodemat[at[ok], tab$level + 1] <- as.integer(2 * tab$node + side[ok])
  }
  nodemat
}

# Terminal node of every row of a nodemat: its deepest positive entry (0 for a row without one).
terminal_nodes <- function(nodemat) {
  nodemat[cbind(seq_len(nrow(nodemat)), max.col(nodemat > 0, ties.method = "last"))]
}

# Predictions for new rows: the mean response of the tree's own rows in the same terminal node at
# the same time index, read from treepredict's fitted values of those rows. A row that stopped at
# an internal node, or meets a time index its node never had, gets NA.
predict_rows <- function(fit, train, newnodemat, newdata) {
  key <- paste(fit$termvec, trunc(train[, 3]))
  newkey <- paste(terminal_nodes(newnodemat), trunc(newdata[, 3]))
  fit$fitvec[match(newkey, key)]
}

# Three data sets cross-validated together (threetreesthreetreecv): the shares, in per cent, of
# held-out rows whose original subject is among training rows over all nfold folds, among its own
# data set's and among any of the three data sets'. subjects[[k]]: the original subject of every
# row of data set k; folds[[k]]: the fold of every row.
overlap <- function(subjects, folds, nfold) {
  in_own <- in_some <- 0
  for (j in seq_len(nfold)) {
    train <- lapply(1:3, function(k) subjects[[k]][folds[[k]] != j])
    for (k in 1:3) {
      held <- subjects[[k]][folds[[k]] == j]
      in_own <- in_own + sum(held %in% train[[k]])
      in_some <- in_some + sum(held %in% unlist(train))
    }
  }
  100 * c(own = in_own, any = in_some) / sum(lengths(subjects))
}
