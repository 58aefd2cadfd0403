# Choosing T, replicates at one time index, subject ids: the figures of the README's "Data",
# "Real data" and "Beta tables" sections.
#  - survival::pbcseq: subjects followed for 1 to 16 visits. For each T, the subjects seen at
#    every visit 1..T, and a tree grown at the longest follow-up against one at T = 5; then Beta
#    tables built for the whole data set before T was chosen, passed with the T = 5 data.
#  - datasets::DNase: two rows per run at every concentration; what the complete-subjects recipe
#    keeps before and after averaging the replicates, what check_data() says, and the root's
#    interaction F with the replicates against the one after averaging them.
#  - datasets::ChickWeight: the complete-subjects recipe keeps the demo's chicks.
#  - datasets::CO2: plants numbered 1..12 against the same plants with ids at or above 2^31, as
#    hospital record numbers often are, and numbered from 0: the trees of both growths and the
#    cross-validated R².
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
# treegrowth (by default) with weight 0.5 on the group F, up to 3 levels; `rowmult` counts
# subjects. The Beta tables fit the rows passed unless others are given.
grow <- function(x, T, vartype, alpha = 0.05, maxdepth = 3L, weight = 0.5, minchild = 3L,
                 minnode = 6L, b = beta_tables(subjects(x), T), routine = "treegrowth") {
  nnodes <- 2^maxdepth - 1
  .Fortran(routine, weight = weight, maxdepth = maxdepth, minchild = minchild,
           minnode = minnode, alpha = alpha, n = nrow(x), ncol = ncol(x),
           rowmult = as.integer(T), datamat = x, vartype = vartype, betatab1 = b$b1,
           betatab2 = b$b2, sparetab1 = 0, sparetab2 = 0,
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

  # Beta tables built for the whole data set (all subjects, T = the longest follow-up) before T
  # was chosen, then passed with the T = 5 data: betatab2 holds the Beta values of T = 16, and
  # every p-value that reads it (weights below 1) is wrong. The treatment split alone (a single
  # candidate) at weight 0, forced with alpha 1:
  early <- beta_tables(subjects(pbc), Tmax)
  x <- complete_subjects(pbc[pbc[, 3] <= 5, ], 5L)
  x[, 2] <- match(x[, 2], unique(x[, 2]))
  p_treatment <- function(b) {
    grow(x[, 1:4], 5L, 2L, alpha = 1, maxdepth = 2L, weight = 0, b = b)$treemat[1, 9]
  }
  cat(sprintf(paste("Beta tables built for all %d subjects and T = %d, passed with the %d",
                    "subjects at T = 5:
  the treatment split's p-value at weight 0 is %.3g;",
                    "with tables built for the data passed (N = %d, T = 5) it is %.3f
"),
              subjects(pbc), Tmax, subjects(x), p_treatment(early), subjects(x),
              p_treatment(beta_tables(subjects(x), 5L))))
  invisible(check_data(x, 5L, vartype, early$b1, early$b2))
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

## ---- CO2: subject ids at or above 2^31, and from 0 ---------------------------------------------
# 12 plants, CO2 uptake at 7 concentrations; covariates the plant's origin and treatment (both
# nominal, fixed per plant). Growth takes ids as 32-bit integers and refuses every node that
# holds a larger id, or one below 1: all ids shifted by 3e9, one plant renumbered to 3e9, or ids
# 0..11, against ids 1..12.
co <- as.data.frame(CO2)
co$id <- match(as.character(co$Plant), unique(as.character(co$Plant)))
co <- co[order(co$id, co$conc), ]
co_T <- length(unique(co$conc))
plants <- cbind(co$uptake, co$id, match(co$conc, sort(unique(co$conc))), as.integer(co$Type),
                as.integer(co$Treatment))
storage.mode(plants) <- "double"
co_vartype <- c(2L, 2L)
co_tabs <- beta_tables(subjects(plants), co_T)
# The unpruned evaluation of crossvalidation over 4 folds of 3 plants, with the trees' settings.
cv_r2 <- function(x) {
  set.seed(1)
  .Fortran("crossvalidation", gamma = -1, alpha = 0.05, cvmode = -1L, datamat = x,
           n = nrow(x), ncol = ncol(x), nfold = 4L, ntime = co_T, maxdepth = 3L,
           betatab1 = co_tabs$b1, betatab2 = co_tabs$b2, sparetab1 = 0, sparetab2 = 0,
           minchild = 1L, minnode = 2L, weight = 0.5, vartype = co_vartype,
           gammagrid = double(3), bestgamma = NaN, meanr2 = NaN, unused21 = 0L, NAOK = TRUE,
           PACKAGE = "kelvora")$meanr2
}
shifted <- plants
shifted[, 2] <- plants[, 2] + 3e9
one_big <- plants
one_big[plants[, 2] == 12, 2] <- 3e9
from_zero <- plants   # numbered from 0, as some data sets and other languages number them
from_zero[, 2] <- plants[, 2] - 1
cat(sprintf(paste("\nCO2: %d plants at %d concentrations; weight 0.5, alpha 0.05, maxdepth 3,",
                  "minchild 1, minnode 2;\ncross-validated R-squared over 4 folds (seed 1)\n"),
            subjects(plants), co_T))
for (case in list(list("ids 1..12", plants), list("ids + 3e9", shifted),
                  list("plant 12 as 3e9", one_big), list("ids 0..11", from_zero))) {
  splits <- vapply(c("treegrowth", "threetreestreegrowth"), function(routine) {
    sum(grow(case[[2]], co_T, co_vartype, minchild = 1L, minnode = 2L, b = co_tabs,
             routine = routine)$treemat[, 1] > 0)
  }, numeric(1))
  cat(sprintf("  %-16s splits: treegrowth %d, threetreestreegrowth %d; cross-validated R-squared %.3f\n",
              case[[1]], splits[1], splits[2], cv_r2(case[[2]])))
}
invisible(check_data(shifted, co_T, co_vartype, co_tabs$b1, co_tabs$b2))
invisible(check_data(from_zero, co_T, co_vartype, co_tabs$b1, co_tabs$b2))
renumbered <- shifted
renumbered[, 2] <- match(shifted[, 2], unique(shifted[, 2]))
cat(sprintf("ids renumbered with match(id, unique(id)) are 1..12 again: %s\n",
            identical(renumbered, plants)))
