// The bridge to R's uniform generator: the routines that draw fetch the state once, take
// deviates one at a time and store the state once. Also exported under the Fortran-style names.
//
// R can refuse the fetch or the store (a malformed .Random.seed, a locked one, or R's warning
// about it made an error by options(warn = 2)) by long-jumping out of it. Inside a registered
// routine that jump would skip the library's frames and whatever they hold, so the routines'
// fetch and store run under R's unwind protection: the jump is held, the work unwinds as a C++
// exception, and the entry point resumes R's jump once nothing of the call is left.
#define R_NO_REMAP
#include "kelvora/rng.h"

#include <R_ext/Random.h>
#include <Rinternals.h>

#include <csetjmp>

#include "kelvora/entry.h"
#include "kelvora/export.h"

namespace {

SEXP fetch(void*) {
  GetRNGstate();
  return R_NilValue;
}

SEXP store(void*) {
  PutRNGstate();
  return R_NilValue;
}

// Called by R_UnwindProtect once its own context has ended; on a jump, back to the frame below.
void leave_on_jump(void* target, Rboolean jump) {
  if (jump) std::longjmp(*static_cast<std::jmp_buf*>(target), 1);
}

// Runs `step` under R's unwind protection; a jump out of it becomes kelvora::HostJump, which
// holds R's continuation (kept from the collector until the entry point resumes it).
void protected_step(SEXP (*step)(void*)) {
  SEXP token = R_MakeUnwindCont();
  R_PreserveObject(token);
  std::jmp_buf target;
  if (setjmp(target) != 0) throw kelvora::HostJump{token};
  R_UnwindProtect(step, nullptr, leave_on_jump, &target, token);
  R_ReleaseObject(token);
}

}  // namespace

namespace kelvora {

void getrngstate() { protected_step(fetch); }
void putrngstate() { protected_step(store); }
double unifrand() { return unif_rand(); }

// R reads the continuation before it jumps, and nothing runs in between that could collect it.
void host_resume_jump(void* token) {
  SEXP cont = static_cast<SEXP>(token);
  R_ReleaseObject(cont);
  R_ContinueUnwind(cont);
}

}  // namespace kelvora

// Callers outside a registered routine bracket their draws themselves and hold nothing of ours:
// R's own calls, unprotected.
KELVORA_API void getrngstate_() { GetRNGstate(); }
KELVORA_API void putrngstate_() { PutRNGstate(); }
KELVORA_API void unifrand_(double* u) { *u = kelvora::unifrand(); }
