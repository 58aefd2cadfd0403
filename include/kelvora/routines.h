// The routines that R calls through .Fortran: every argument by reference, 32-bit integers and
// doubles, column-major arrays allocated by the caller.
#pragma once

#include "kelvora/export.h"

// Registered routines join this list as they are built: X(name, number of arguments), in the
// order of the registration table.
#define KELVORA_REGISTERED_ROUTINES(X) \
  X(treegrowth, 18)                    \
  X(cvtreepruning, 9)                  \
  X(crossvalidation, 21)               \
  X(gammatreepruning, 8)               \
  X(treepredict, 8)                    \
  X(nodedata, 9)                       \
  X(splitvec, 12)

#define KELVORA_DECLARE_ROUTINE(name, nargs) extern "C" void name##_();
KELVORA_REGISTERED_ROUTINES(KELVORA_DECLARE_ROUTINE)
#undef KELVORA_DECLARE_ROUTINE
