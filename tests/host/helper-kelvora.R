# Loads the library once for all host tests and gives the tests a short way to call it. A kelvora
# that this session loaded from elsewhere (another build) gives way to the one under test, which
# is also the one the child processes load.
kelvora_dll <- local({
  so <- normalizePath(Sys.getenv("KELVORA_SO"), mustWork = TRUE)
  loaded <- getLoadedDLLs()
  if ("kelvora" %in% names(loaded)) {
    if (normalizePath(loaded[["kelvora"]][["path"]]) == so) return(loaded[["kelvora"]])
    dyn.unload(loaded[["kelvora"]][["path"]])
  }
  dyn.load(so)
})

kcall <- function(name, ...) .Fortran(name, ..., PACKAGE = "kelvora")

# Runs `script` (R code) in a child R process, for what would end or damage this session: the
# child gets the library's path, `input` saved to a file and the path of its result as its three
# arguments; `limit` is a shell command run first (an address-space limit, say, or a setting
# exported to the child). Returns the child's exit status and the result it saved; a child that
# saved none is an error that shows what it wrote to stderr.
run_child <- function(script, input, limit = NULL) {
  dir <- tempfile("child")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  paths <- file.path(dir, c("child.R", "input.rds", "result.rds", "stderr"))
  writeLines(script, paths[1])
  saveRDS(input, paths[2])
  cmd <- paste(c(limit, paste("exec", paste(shQuote(c(file.path(R.home("bin"), "Rscript"),
                                                      paths[1], Sys.getenv("KELVORA_SO"),
                                                      paths[2], paths[3])), collapse = " "))),
               collapse = " && ")
  status <- system2("/bin/sh", c("-c", shQuote(cmd)), stdout = FALSE, stderr = paths[4])
  if (!file.exists(paths[3])) stop("the child (status ", status, ") did not report back: ",
                                   paste(readLines(paths[4]), collapse = "\n"))
  list(status = status, result = readRDS(paths[3]))
}

# What the machine can give now, as the library reads it (MemAvailable and SwapFree), in bytes.
available_bytes <- function() {
  info <- readLines("/proc/meminfo")
  kb <- function(key) as.numeric(sub("^[^:]+:\\s*([0-9]+).*", "\\1", grep(paste0("^", key, ":"),
                                                                          info, value = TRUE)))
  1024 * (kb("MemAvailable") + sum(kb("SwapFree")))
}

# A case that a test needs to be still running at some moment (when a signal or a time limit
# arrives) is made long enough on the machine where the test runs, not assumed to be: `make(size)`
# gives the call (a function of no arguments that carries its data), and each size one larger
# takes about twice the time (and at most twice the memory). lasting_call() times the call
# uninterrupted, as the first call of a fresh R process, from size `from` upward until it lasts at
# least `need` seconds, and returns that size, its seconds, its peak memory and every size tried.
# When a size lies beyond `to` or would need more memory than the machine has (twice the peak of
# the size below, or `peak` for the first), or when the call fails, it stops with an error that
# gives the times measured: a case too short for its test fails that test, never passes or skips
# it. KELVORA_TEST_HEADSTART=n starts a first search (`headstart` TRUE) n sizes lower, where a
# machine 2^n times faster than this one would start it.
timing_script <- '
args <- commandArgs(TRUE)
dyn.load(args[1])
call <- readRDS(args[2])
compiler::enableJIT(0)
started <- proc.time()[[3]]
failure <- tryCatch({ call(); NULL }, error = conditionMessage)
seconds <- proc.time()[[3]] - started
status <- if (file.exists("/proc/self/status")) readLines("/proc/self/status") else character(0)
peak <- 1024 * as.numeric(sub("^VmHWM:\\\\s*([0-9]+).*", "\\\\1",
                              grep("^VmHWM:", status, value = TRUE)))
saveRDS(list(seconds = seconds, peak = if (length(peak)) peak else NA_real_, failure = failure),
        args[3])
'

lasting_call <- function(make, from, need, what, to = Inf, headstart = TRUE, peak = NA_real_) {
  size <- as.integer(from)
  lower <- Sys.getenv("KELVORA_TEST_HEADSTART")
  if (headstart && nzchar(lower)) size <- size - as.integer(lower)
  tried <- data.frame(size = integer(0), seconds = numeric(0))
  measured <- function() {
    paste0(what, if (nrow(tried)) paste0(" lasts ", tried_text(tried), " uninterrupted,"),
           " its test needs ", need, " s")
  }
  repeat {
    if (size > to) stop(measured(), "; its sizes end at ", to)
    if (!is.na(peak) && 2 * peak > available_bytes()) {
      stop(sprintf("%s; size %d would need about %.1f GB, more than the %.1f GB %s", measured(),
                   size, 2 * peak / 1e9, available_bytes() / 1e9, "this machine has"))
    }
    r <- tryCatch(run_child(timing_script, make(size))$result, error = function(e) {
      list(failure = conditionMessage(e))
    })
    if (!is.null(r$failure)) stop(measured(), "; it failed at size ", size, ": ", r$failure)
    tried[nrow(tried) + 1, ] <- list(size, r$seconds)
    if (r$seconds >= need) break
    peak <- r$peak
    size <- size + 1L
  }
  list(size = size, seconds = r$seconds, peak = r$peak, tried = tried)
}

tried_text <- function(tried) {
  paste(sprintf("%.2f s at size %d", tried$seconds, tried$size), collapse = ", ")
}

# With KELVORA_TIMING_LOG set (an absolute path: testthat runs in tests/host), the timed tests
# append to that file a line per case: its size and uninterrupted time, and for a case that is
# interrupted, when the signal or the limit came and how soon the call ended.
timing_log <- function(...) {
  path <- Sys.getenv("KELVORA_TIMING_LOG")
  if (nzchar(path)) cat(sprintf(...), "\n", sep = "", file = path, append = TRUE)
}
