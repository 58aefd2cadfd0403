// The bridge to R's uniform generator: the routines that draw fetch the state once, take
// deviates one at a time and store the state once. Also exported under the Fortran-style names.
//
// R can refuse the fetch or the store (a malformed .Random.seed, a locked one, or R's warning
// about it made an error by options(warn = 2)) by long-jumping out of it. Inside a registered
// routine that jump would skip the library's frames and whatever they hold, so the routines'
// fetch and store run under R's unwind protection (host/protect.h): the jump is held, the work
// unwinds, and the entry point resumes R's jump once nothing of the call is left.
#define R_NO_REMAP
#include "kelvora/rng.h"

#include <R_ext/Random.h>

#include "host/protect.h"
#include "kelvora/export.h"

namespace kelvora {

void getrngstate() { call_protected(GetRNGstate); }
void putrngstate() { call_protected(PutRNGstate); }
double unifrand() { return unif_rand(); }

}  // namespace kelvora

// Callers outside a registered routine bracket their draws themselves and hold nothing of ours:
// R's own calls, unprotected.
KELVORA_API void getrngstate_() { GetRNGstate(); }
KELVORA_API void putrngstate_() { PutRNGstate(); }
KELVORA_API void unifrand_(double* u) { *u = kelvora::unifrand(); }
