// The routines that R calls through .Fortran: every argument by reference, 32-bit integers and
// doubles, column-major arrays allocated by the caller.
#pragma once

#include "kelvora/export.h"

// Registered routines join this list as they are built: X(name, number of arguments), in the
// order of the registration table.
#define KELVORA_REGISTERED_ROUTINES(X)
