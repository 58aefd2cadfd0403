# The rows of the growth benchmark (bench/growth_bench.cpp) rebuilt in R draw for draw, and an
# rpart fit of the same depth and node sizes on input prepared ahead of the timing; sourced by
# rpart_timing.R and growth_vs_rpart.R.
suppressPackageStartupMessages(library(rpart))

ntime <- 5
minchild <- 5   # as in bench/support/bench_data.h
minnode <- 10

# Park-Miller draws; 16807 * x stays below 2^53, so every step is exact in doubles.
draws <- function(count) {
  u <- numeric(count)
  x <- 20240607
  for (k in seq_len(count)) {
    x <- (16807 * x) %% 2147483647
    u[k] <- x / 2147483647
  }
  u
}

make_rows <- function(nsubj) {
  per <- 11 + 3 * ntime  # draws per subject, in the order the C++ generator takes them
  u <- matrix(draws(per * nsubj), nrow = per)
  age <- 20 + floor(61 * u[1, ])
  sex <- floor(2 * u[2, ])
  bmi <- 18 + floor(220 * u[3, ]) / 10
  score <- floor(101 * u[4, ])
  marker <- floor(1000 * ((u[5, ] + u[6, ]) + u[7, ])) / 100
  site <- 1 + floor(6 * u[8, ])
  subj <- 4 * (((u[9, ] + u[10, ]) + u[11, ]) - 1.5)
  e <- u[12:per, , drop = FALSE]  # e1, e2, e3 for t = 1, then t = 2, ...
  rep_s <- function(v) rep(v, each = ntime)
  tt <- rep(seq_len(ntime), nsubj)
  k <- 3 * (tt - 1) + 1
  col <- rep(seq_len(nsubj), each = ntime)
  noise <- 3 * (((e[cbind(k, col)] + e[cbind(k + 1, col)]) + e[cbind(k + 2, col)]) - 1.5)
  y <- 10 + 2 * tt
  y <- y + ifelse(rep_s(age) >= 50, 3, 0)
  y <- y + ifelse(rep_s(site) == 2 | rep_s(site) == 5, 2, 0)
  y <- y + ifelse(rep_s(marker) >= 15, 0.8 * tt, 0)
  y <- y + 0.05 * (rep_s(bmi) - 25) * tt
  y <- (y + rep_s(subj)) + noise
  data.frame(y = y, id = col, time = tt, age = rep_s(age), sex = rep_s(sex), bmi = rep_s(bmi),
             score = rep_s(score), marker = rep_s(marker), site = rep_s(site))
}

split_levels <- 3  # rpart's maxdepth; our routines count the root too: maxdepth 4
rpart_formula <- y ~ age + sex + bmi + score + marker + site

# rpart's input, prepared before any timing as our matrix is: the nominal covariate made a
# factor and the formula's model frame built, which rpart() takes through its `model` argument
# and then goes straight to its own matrix and C code. Same depth and node sizes as ours: a
# node of fewer than minnode subjects is not split, and each child keeps more than minchild.
rpart_input <- function(rows) {
  rows$site <- factor(rows$site)
  list(frame = model.frame(rpart_formula, data = rows),
       control = rpart.control(maxdepth = split_levels, xval = 0, cp = 0,
                               minsplit = minnode * ntime, minbucket = minchild * ntime + 1))
}

fit_rpart <- function(input) {
  rpart(rpart_formula, model = input$frame, method = "anova", control = input$control)
}

time_rpart <- function(rows, reps) {
  input <- rpart_input(rows)
  fit <- NULL
  elapsed <- system.time(for (r in seq_len(reps)) fit <- fit_rpart(input))[["elapsed"]]
  list(ms = 1000 * elapsed / reps, splits = sum(fit$frame$var != "<leaf>"))
}
