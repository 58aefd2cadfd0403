# Loads the library once for all host tests and gives the tests a short way to call it.
kelvora_dll <- local({
  so <- Sys.getenv("KELVORA_SO")
  loaded <- getLoadedDLLs()
  if ("kelvora" %in% names(loaded)) loaded[["kelvora"]] else dyn.load(so)
})

kcall <- function(name, ...) .Fortran(name, ..., PACKAGE = "kelvora")

# Runs `script` (R code) in a child R process, for what would end or damage this session: the
# child gets the library's path, `input` saved to a file and the path of its result as its three
# arguments; `limit` is a shell command run first (an address-space limit, say). Returns the
# child's exit status and the result it saved; a child that saved none is an error that shows
# what it wrote to stderr.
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
