# R can refuse the generator's state that a drawing routine fetches or stores: a malformed
# .Random.seed is an error, its warning becomes one under options(warn = 2), and a locked
# .Random.seed cannot be stored. The call must end with R's own error and keep nothing: the fold
# arrays obtained before the fetch are released (a fresh process's address space stays flat over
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

# Puts back the warning level and the generator's state and kinds of the session, whatever a
# refusal did. A malformed state can switch the kind before R refuses it; where the session had
# no state, its kinds are set again and it is left with none.
session <- list(warn = getOption("warn"),
                seed = get0(".Random.seed", globalenv(), inherits = FALSE))
session$kind <- RNGkind()
undo <- function() {
  options(warn = session$warn)
  if (exists(".Random.seed", globalenv(), inherits = FALSE)) {
    unlockBinding(".Random.seed", globalenv())
    rm(".Random.seed", envir = globalenv())
  }
  if (!is.null(session$seed)) return(assign(".Random.seed", session$seed, globalenv()))
  suppressWarnings(do.call(RNGkind, as.list(session$kind)))
  if (exists(".Random.seed", globalenv(), inherits = FALSE)) rm(".Random.seed", envir = globalenv())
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

# One round for a child process: the three drivers on `nsubj` subjects at `T` times, each under
# the three refusals. The round carries what it uses in an environment of its own over base R, so
# that nothing else of this session goes with it; its undo() puts back the warning level of a
# fresh process, no generator state, and this session's generator kinds.
child_round <- function(nsubj, T) {
  calls <- drawing_calls(balanced(nsubj, T), T)[c("crossvalidation",
                                                 "threetreesbootcrossvaridation",
                                                 "threetreesthreetreecv")]
  own <- new.env(parent = baseenv())
  rehome <- function(f) `environment<-`(f, own)
  list2env(mget(c("d", "n", "T", "tabs", "grid"), environment(calls[[1]])), own)
  list2env(list(calls = lapply(calls, rehome), kcall = rehome(kcall), refused = rehome(refused),
                undo = rehome(undo), session = list(warn = 0L, seed = NULL, kind = session$kind),
                refusals = lapply(refusals, function(r) `[[<-`(r, "set", rehome(r$set)))), own)
  rehome(function() {
    for (call in calls) for (kind in names(refusals)) refused(call, refusals[[kind]])
  })
}

# The child's address space (VmSize, after gc()) after a few rounds, then after each further
# `width` rounds. Between the two, how it moves (in MB) when a block of 1 MB is made and when it
# is freed, three times: by 1 and -1 where malloc maps such blocks one by one.
memory_script <- '
args <- commandArgs(TRUE)
dyn.load(args[1])
input <- readRDS(args[2])
vm_mb <- function() {
  invisible(gc())
  line <- grep("^VmSize:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
block <- function() {
  before <- vm_mb()
  x <- raw(2^20)
  made <- vm_mb()
  rm(x)
  c(made = made - before, freed = vm_mb() - made)
}
for (i in seq_len(input$warmup)) input$round()
steps <- vapply(1:3, function(i) block(), double(2))
sizes <- vm_mb()
for (w in seq_len(input$windows)) {
  for (i in seq_len(input$width)) input$round()
  sizes <- c(sizes, vm_mb())
}
saveRDS(list(steps = steps, sizes = sizes), args[3])
'

# Kept memory grows with the rounds, while R's heap moves in steps that come and go (of 6 MB, and
# up to 45 MB where earlier work left the heap in pieces). So the rounds run in a fresh R process
# whose malloc maps every block of 128 KB or more on its own and unmaps it when it is freed, and
# the test fails only when each of three stretches of 15 rounds grew. The smallest leak worth
# catching, one driver's fold array (200,000 rows of 4 bytes) kept by one of the nine refused
# calls of a round, grows every stretch by 11.5 MB; a stretch that grew by less than 6 MB shows
# that nothing of the sort is kept.
test_that("refused calls keep no memory", {
  skip_if_not(file.exists("/proc/self/status"), "the process's address space is read from /proc")
  input <- list(round = child_round(50000, 4L), warmup = 5L, windows = 3L, width = 15L)
  mapped <- "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=131072 && export GLIBC_TUNABLES"
  r <- run_child(memory_script, input, limit = mapped)
  expect_identical(r$status, 0L)
  # Without the setting (another C library, say) a leak could hide in the heap's steps.
  expect_true(all(abs(abs(r$result$steps) - 1) < 0.1),
              label = sprintf("the child maps blocks of 1 MB one by one (its steps: %s MB)",
                              paste(round(r$result$steps, 2), collapse = ", ")))
  grown <- diff(r$result$sizes)
  expect_lt(min(grown), 6, label = sprintf("the child's least growth over %d rounds (%s MB)",
                                           input$width, paste(round(grown, 1), collapse = ", ")))
})
