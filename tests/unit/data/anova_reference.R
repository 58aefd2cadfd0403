# Reference F statistics for `repanova`: balanced repeated-measures data whose side is fixed per
# subject, analysed by R's own split-plot decomposition. Writes anova_reference.csv (the rows of
# every case) and anova_reference_f.csv (fgroup, fint, T, N of every case).
# Run from this directory: Rscript anova_reference.R
set.seed(20240517)

make_case <- function(case, ids, ntime, sides, shift) {
  nsubj <- length(ids)
  id <- rep(ids, each = ntime)
  time <- rep(seq_len(ntime), times = nsubj)
  side <- rep(sides, each = ntime)
  y <- rnorm(nsubj * ntime) + shift * side + 0.3 * side * time + 0.2 * time
  data.frame(case = case, y = y, id = id, time = time, side = side)
}

cases <- list(
  make_case(1, 1:6, 3, c(0, 0, 0, 1, 1, 1), 0.5),
  make_case(2, c(3, 7, 12, 40, 41, 99, 100), 4, c(1, 0, 1, 0, 0, 1, 0), 1.0),
  make_case(3, 20190001:20190009, 5, c(0, 1, 0, 1, 1, 0, 0, 1, 0), -0.7),
  make_case(4, 1:10, 2, c(0, 0, 0, 0, 1, 1, 1, 1, 1, 1), 2.0)
)

f_of <- function(d) {
  fit <- summary(aov(y ~ factor(side) * factor(time) + Error(factor(id)), data = d))
  between <- fit[["Error: factor(id)"]][[1]]
  within <- fit[["Error: Within"]][[1]]
  rn <- function(tab, name) which(trimws(rownames(tab)) == name)
  c(fgroup = between[rn(between, "factor(side)"), "F value"],
    fint = within[rn(within, "factor(side):factor(time)"), "F value"],
    T = max(d$time), N = length(unique(d$id)))
}

rows <- do.call(rbind, cases)
fvals <- t(sapply(cases, f_of))

fmt <- function(x) sprintf("%.17g", x)
writeLines(c("case,y,id,time,side",
             paste(rows$case, fmt(rows$y), rows$id, rows$time, rows$side, sep = ",")),
           "anova_reference.csv")
writeLines(c("case,fgroup,fint,T,N",
             paste(seq_along(cases), fmt(fvals[, "fgroup"]), fmt(fvals[, "fint"]),
                   fvals[, "T"], fvals[, "N"], sep = ",")),
           "anova_reference_f.csv")
