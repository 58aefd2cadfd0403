# Loads the library once for all host tests and gives the tests a short way to call it.
kelvora_dll <- local({
  so <- Sys.getenv("KELVORA_SO")
  loaded <- getLoadedDLLs()
  if ("kelvora" %in% names(loaded)) loaded[["kelvora"]] else dyn.load(so)
})

kcall <- function(name, ...) .Fortran(name, ..., PACKAGE = "kelvora")
