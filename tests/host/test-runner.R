# How this layer and `make test` report a run that did not go to its end: the runner (run.sh
# around run.R) fails it and names what did not run, whatever status R ended with, and its
# summary line stays one line; the summary of `make test` fails when a layer left no totals.

# Runs the runner on a scratch directory holding the given test files.
run_host <- function(files) {
  dir <- tempfile("hostrun")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  file.copy(c("run.R", "run.sh"), dir)
  for (f in names(files)) writeLines(files[[f]], file.path(dir, f))
  out <- suppressWarnings(system2(file.path(dir, "run.sh"),
                                  c(file.path(R.home("bin"), "Rscript"), Sys.getenv("KELVORA_SO")),
                                  stdout = TRUE, stderr = TRUE))
  list(status = attr(out, "status"), out = out)
}

passing <- 'test_that("passes", expect_true(TRUE))'
cut_short <- list(
  quit = list(file = c(passing, 'quit(save = "no")', passing),
              summary = character(0), named = NULL,
              last = "host: R ended (exit status 0) before the run printed its summary line"),
  top_level_error = list(file = c(passing, 'stop("out of the blue")', passing),
                         summary = paste("host: 4 tests ran, 3 passed, 1 failed, 0 skipped",
                                         "(3 expectations); 1 of 3 files did not run to their end"),
                         named = "test-b.R"),
  parse_error = list(file = c(passing, "x <- function( {", passing),
                     summary = paste("host: 1 tests ran, 1 passed, 0 failed, 0 skipped",
                                     "(1 expectations); stopped before its end: 2 of 3 files did",
                                     "not run to their end (test-b.R:2:16: unexpected '{')"),
                     named = c("test-b.R", "test-c.R")))

test_that("a run cut short fails, names the files that did not run to their end, in one line", {
  for (case in names(cut_short)) {
    k <- cut_short[[case]]
    r <- run_host(list(`test-a.R` = passing, `test-b.R` = k$file, `test-c.R` = passing))
    expect_identical(r$status, 1L, label = case)
    expect_identical(grep("^host: [0-9]+ tests ran, ", r$out, value = TRUE), k$summary,
                     label = case)
    named <- grep("^host: files that did not run to their end:", r$out, value = TRUE)
    expect_identical(unlist(strsplit(trimws(sub(".*:", "", named)), " ")), k$named,
                     label = case)
    if (!is.null(k$last)) expect_identical(r$out[length(r$out)], k$last, label = case)
  }
})

test_that("the summary of `make test` fails when a layer ended before its totals", {
  log <- tempfile()
  on.exit(unlink(log))
  unit <- c("1/2 Test: unit", "[==========] 2 tests from 1 test suite ran. (1 ms total)",
            "[  PASSED  ] 2 tests.")
  host <- c("2/2 Test: host", "host: 1 tests ran, 1 passed, 0 failed, 0 skipped (1 expectations)")
  early <- function(layer) sprintf("  %-15s ended before reporting its totals", layer)
  logs <- list(list(lines = c(unit, host), status = NULL, early = character(0)),
               list(lines = c(unit, host[1]), status = 1L, early = early("host")),
               list(lines = c(unit[1], host), status = 1L, early = early("unit")))
  for (l in logs) {
    writeLines(l$lines, log)
    out <- suppressWarnings(system2(file.path("..", "..", "scripts", "test-summary.sh"), log,
                                    stdout = TRUE, stderr = TRUE))
    expect_identical(attr(out, "status"), l$status)
    expect_identical(sub(" \\(.*", "", grep("ended before", out, value = TRUE)), l$early)
  }
})
