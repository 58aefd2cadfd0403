# Choosing T, and replicates at one time index: the figures of the README's "Real data" section.
#  - survival::pbcseq: subjects followed for 1 to 16 visits. For each T, the subjects seen at
#    every visit 1..T, and a tree grown at the longest follow-up against one at T = 5.
#  - datasets::DNase: two rows per run at every concentration; what the complete-subjects recipe
#    keeps before and after averaging the replicates, what check_data() says, and the root's
#    interaction F with the replicates against the one after averaging them.
#  - datasets::ChickWeight: the complete-subjects recipe keeps the demo's chicks.
# Run it with `Rscript examples/choose-T.R build/kelvora.so` (the path defaults to that).
args <- commandArgs(trailingOnly = TRUE)
so <- normalizePath(if (length(args)) args[[1]] else "build/kelvora.so", mustWork = TRUE)
dll <- dyn.load(so)
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
here <- if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else
  "examples"
source(file.path(here, "demo-helpers.R"))

# The README's recipe: keep a subject only with exactly one row at each time index 1..ntime.
complete_subjects <- function(datamat, ntime) {
  one_each <- tapply(datamat[, 3], datamat[, 2],
                     function(t) length(t) == ntime && setequal(t, seq_len(ntime)))
  datamat[datamat[, 2] %in% as.numeric(names(one_each)[one_each]), , drop = FALSE]
}
subjects <- function(datamat) length(unique(datamat[, 2]))
beta_tables <- function(N, T) {
  list(b1 = beta(1 / 2, seq_len(N - 2) / 2), b2 = beta((T - 1) / 2, seq_len((T - 1) * (N - 2)) / 2))
}
# treegrowth with weight 0.5 on the group F, up to 3 levels; `rowmult` counts subjects.
grow <- function(x, T, vartype, alpha = 0.05, maxdepth = 3L) {
  b <- beta_tables(subjects(x), T)
  nnodes <- 2^maxdepth - 1
  .Fortran("treegrowth", weight = 0.5, maxdepth = maxdepth, minchild = 3L, minnode = 6L,
           alpha = alpha, n = nrow(x), ncol = ncol(x), rowmult = as.integer(T), datamat = x,
           vartype = vartype, betatab1 = b$b1, betatab2 = b$b2, sparetab1 = 0, sparetab2 = 0,
           nodemat = matrix(0L, nrow(x), maxdepth), splitstat = double(nnodes), rootonly = 0L,
           treemat = matrix(0, nnodes, 10), PACKAGE = "kelvora")
}

## ---- pbcseq: subjects per T ------------------------------------------------------------------
if (requireNamespace("survival", quietly = TRUE)) {
  d <- survival::pbcseq
  d <- d[order(d$id, d$day), ]
  d$time_index <- ave(d$day, d$id, FUN = seq_along)   # visit number within the subject
  first <- function(v) ave(v, d$id, FUN = function(a) rep(a[1], length(a)))
  # log bilirubin; covariates fixed at entry: treatment and sex (nominal), age and edema (ordered).
  pbc <- cbind(log(d$bili), d$id, d$time_index, d$trt, as.integer(d$sex), first(d$age),
               first(d$edema))
  storage.mode(pbc) <- "double"
  vartype <- c(2L, 2L, 1L, 1L)
  covariates <- c("treatment", "sex", "age at entry", "edema at entry")   # columns 4..7
  Tmax <- max(pbc[, 3])
  cat(sprintf("pbcseq: %d subjects, %d to %d visits each\n", subjects(pbc),
              min(tapply(pbc[, 3], pbc[, 2], max)), Tmax))
  kept <- t(vapply(seq_len(Tmax), function(T) {
    x <- complete_subjects(pbc[pbc[, 3] <= T, ], T)
    c(T = T, subjects = subjects(x), rows = nrow(x))
  }, numeric(3)))
  cat("visits 1..T kept of the subjects seen at all of them:\n")
  print(as.data.frame(kept), row.names = FALSE)

  # The longest follow-up against T = 5: a tree with weight 0.5 on the group F at alpha 0.05.
  for (T in c(Tmax, 5L)) {
    x <- complete_subjects(pbc[pbc[, 3] <= T, ], T)
    x[, 2] <- match(x[, 2], unique(x[, 2]))
    g <- grow(x, T, vartype)
    cat(sprintf("T = %d, %d subjects: %s\n", T, subjects(x),
                if (g$rootonly == 1) "root-only tree" else
                  sprintf("the root splits on %s (p-value %.2g, not adjusted for the search)",
                          covariates[g$treemat[1, 4] - 3], g$treemat[1, 9])))
  }
} else {
  cat("pbcseq: the survival package is not installed\n")
}

## ---- DNase: two rows at one time index --------------------------------------------------------
dn <- as.data.frame(DNase)
dn$Run <- as.integer(as.character(dn$Run))
dn <- dn[order(dn$Run, dn$conc), ]
dn$time_index <- match(dn$conc, sort(unique(dn$conc)))   # one schedule: 8 concentrations
ntime <- max(dn$time_index)
dn$group <- dn$Run %% 2 + 1                               # odd and even runs: a stand-in covariate
dnase <- cbind(dn$density, dn$Run, dn$time_index, dn$group)
storage.mode(dnase) <- "double"
per_index <- table(paste(dn$Run, dn$time_index))
cat(sprintf("\nDNase: %d runs, %d rows, T = %d; rows per (run, time index): %s\n",
            subjects(dnase), nrow(dnase), ntime, paste(unique(per_index), collapse = ", ")))
distinct <- tapply(dn$time_index, dn$Run, function(t) length(unique(t)))
cat(sprintf("runs with all %d distinct time indices: %d; with one row at each: %d\n", ntime,
            sum(distinct == ntime), subjects(complete_subjects(dnase, ntime))))
b <- beta_tables(subjects(dnase), ntime)
invisible(check_data(dnase, ntime, 2L, b$b1, b$b2))
avg <- aggregate(density ~ Run + group + time_index, data = dn, FUN = mean)
avg <- avg[order(avg$Run, avg$time_index), ]
averaged <- cbind(avg$density, avg$Run, avg$time_index, avg$group)
cat(sprintf("averaged with aggregate(): %d rows, %d runs with one row at each time index\n",
            nrow(averaged), subjects(complete_subjects(averaged, ntime))))
invisible(check_data(averaged, ntime, 2L, b$b1, b$b2))
# The root split on odd against even runs, forced with alpha 1.
F_pair <- function(x) grow(x, ntime, 2L, alpha = 1, maxdepth = 2L)$treemat[1, 6:7]
av <- summary(aov(density ~ factor(group) * factor(time_index) + Error(factor(Run)), data = avg))
cat(sprintf(paste("root F group / interaction: %.3f / %.4f with the replicates, %.3f / %.4f",
                  "averaged; aov on the averaged rows: %.3f / %.4f\n"),
            F_pair(dnase)[1], F_pair(dnase)[2], F_pair(averaged)[1], F_pair(averaged)[2],
            av[[1]][[1]][1, "F value"], av[[2]][[1]][2, "F value"]))

## ---- ChickWeight: the demo's chicks -----------------------------------------------------------
cw <- as.data.frame(ChickWeight)
chick <- cbind(cw$weight, as.integer(as.character(cw$Chick)),
               match(cw$Time, sort(unique(cw$Time))), as.integer(cw$Diet))
cat(sprintf("\nChickWeight: %d of %d chicks have one row at each of the %d ages\n",
            subjects(complete_subjects(chick, 12L)), subjects(chick), 12L))
