# R can refuse the generator's state that a drawing routine fetches or stores: a malformed
# .Random.seed is an error, its warning becomes one under options(warn = 2), and a locked
# .Random.seed cannot be stored. The call must end with R's own error and keep nothing: the fold
# arrays obtained before the fetch are released (the process's address space stays flat over
# many refused calls of 200,000 rows), and the next call gives the usual results.

balanced <- function(nsubj, ntime, seed = 1) {
  set.seed(seed)
  s <- rep(seq_len(nsubj), each = ntime)
  t <- rep(seq_len(ntime), nsubj)
  x <- runif(nsubj)
  cbind(rnorm(nsubj)[s] + 0.2 * t + (x[s] > 0.5) * t + rnorm(length(s)), s, t, x[s])
}

# The three cross-validation drivers and the bootstrap draw, each in a setting that draws. Every
# call returns what it wrote.
drawing_calls <- function(d, T) {
  n <- nrow(d)
  tabs <- beta_tables(d)
  grid <- c(0, 1, 2)
  list(
    crossvalidation = function() {
      kcall("crossvalidation", -1, 0.05, -1L, d, as.integer(n), ncol(d), 3L, as.integer(T), 2L,
            tabs$b1, tabs$b2, 0, 0, 1L, 2L, 0.5, 1L, grid, best = -9, r2 = -9, 0L)[c("best", "r2")]
    },
    threetreesbootcrossvaridation = function() {
      kcall("threetreesbootcrossvaridation", -1, 1, 1L, d, as.integer(n), ncol(d), 3L,
            as.integer(T), 2L, tabs$b1, tabs$b2, 0, 0, 1L, 2L, 0.5, 1L, grid, best = -9,
            folds = integer(n), 0L)[c("best", "folds")]
    },
    threetreesthreetreecv = function() {
      r <- kcall("threetreesthreetreecv", -1, 0.05, -1L, d, d, d, as.integer(n), ncol(d), 3L,
                 as.integer(T), 2L, tabs$b1, tabs$b2, 0, 0, 1L, 2L, 0.5, 1L, grid, grid, grid,
                 b1 = -9, b2 = -9, b3 = -9, r1 = -9, r2 = -9, r3 = -9, ra = -9, 0L, 0L, 0L, 0L)
      unlist(r[c("b1", "b2", "b3", "r1", "r2", "r3", "ra")])
    },
    threetreesbootstrap = function() {
      kcall("threetreesbootstrap", as.integer(n), as.integer(n %/% T), ncol(d), d, as.integer(T),
            boot = matrix(0, n, ncol(d)), from = integer(n))[c("boot", "from")]
    })
}

# The three ways R refuses: each sets the state up, and gives the message R's error carries.
refusals <- list(
  wrong_length = list(set = function() assign(".Random.seed", c(10403L, 1:3), globalenv()),
                      message = "'.Random.seed' has wrong length"),
  warning_as_error = list(set = function() {
    assign(".Random.seed", 0.5, globalenv())
    options(warn = 2)
  }, message = "not an integer vector"),
  locked = list(set = function() {
    set.seed(2)
    lockBinding(".Random.seed", globalenv())
  }, message = "locked binding"))

# Puts back the warning level and the generator's state of the session, whatever a refusal did.
session <- list(warn = getOption("warn"),
                seed = get0(".Random.seed", globalenv(), inherits = FALSE))
undo <- function() {
  options(warn = session$warn)
  if (exists(".Random.seed", globalenv(), inherits = FALSE)) {
    unlockBinding(".Random.seed", globalenv())
    rm(".Random.seed", envir = globalenv())
  }
  if (!is.null(session$seed)) assign(".Random.seed", session$seed, globalenv())
}

refused <- function(call, refusal) {
  on.exit(undo())
  refusal$set()
  tryCatch({ call(); NULL }, error = identity)
}

test_that("a refused state is R's own error, and the next call gives the usual results", {
  on.exit(undo(), add = TRUE)
  T <- 3L
  calls <- drawing_calls(balanced(12, T), T)
  for (name in names(calls)) {
    set.seed(4)
    expected <- calls[[name]]()
    for (kind in names(refusals)) {
      err <- refused(calls[[name]], refusals[[kind]])
      expect_s3_class(err, "error")
      expect_match(conditionMessage(err), refusals[[kind]]$message, fixed = TRUE,
                   label = paste(name, kind))
      set.seed(4)
      expect_identical(calls[[name]](), expected, label = paste(name, "after", kind))
    }
  }
})

test_that("refused calls keep no memory", {
  skip_if_not(file.exists("/proc/self/status"), "the process's address space is read from /proc")
  on.exit(undo(), add = TRUE)
  vm_kb <- function() {
    invisible(gc())
    line <- grep("^VmSize:", readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line))
  }
  T <- 4L
  calls <- drawing_calls(balanced(50000, T), T)[c("crossvalidation",
                                                 "threetreesbootcrossvaridation",
                                                 "threetreesthreetreecv")]
  # Fold arrays of 4 bytes a row (12 for three data sets): 12 MB held per round of the three
  # drivers and three refusals, had they been kept.
  round <- function() {
    for (call in calls) for (kind in names(refusals)) refused(call, refusals[[kind]])
  }
  round()
  before <- vm_kb()
  for (i in 1:15) round()
  grown_mb <- (vm_kb() - before) / 1024
  expect_lt(grown_mb, 12)
})
