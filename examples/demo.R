# kelvora demo: loads the library into R and shows what it offers.
args <- commandArgs(trailingOnly = TRUE)
so <- if (length(args)) args[[1]] else "build/kelvora.so"
dll <- dyn.load(so)
reg <- getDLLRegisteredRoutines(dll)
cat("kelvora loaded from", so, "\n")
cat("Routines registered for .Fortran:\n")
for (r in reg$.Fortran) cat(sprintf("  %-32s %2d arguments\n", r$name, r$numParameters))
if (length(reg$.Fortran) == 0) cat("  (none yet)\n")
