// The bridge to R's uniform generator: the routines that draw fetch the state once, take
// deviates one at a time and store the state once. Also exported under the Fortran-style names.
#include <R_ext/Random.h>

#include "kelvora/export.h"
#include "kelvora/rng.h"

namespace kelvora {

void getrngstate() { GetRNGstate(); }
void putrngstate() { PutRNGstate(); }
double unifrand() { return unif_rand(); }

}  // namespace kelvora

KELVORA_API void getrngstate_() { kelvora::getrngstate(); }
KELVORA_API void putrngstate_() { kelvora::putrngstate(); }
KELVORA_API void unifrand_(double* u) { *u = kelvora::unifrand(); }
