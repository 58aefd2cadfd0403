// R's unwind protection around the library's calls into R: a jump out of the call is held in a
// continuation, the work unwinds as a C++ exception, and the entry point resumes the jump.
#define R_NO_REMAP
#include "host/protect.h"

#include <Rinternals.h>

#include <csetjmp>

#include "kelvora/hostjump.h"

namespace {

SEXP run_step(void* step) {
  reinterpret_cast<void (*)()>(step)();
  return R_NilValue;
}

// Called by R_UnwindProtect once its own context has ended; on a jump, back to the frame below.
void leave_on_jump(void* target, Rboolean jump) {
  if (jump) std::longjmp(*static_cast<std::jmp_buf*>(target), 1);
}

}  // namespace

namespace kelvora {

void* host_new_unwind_token() {
  SEXP token = R_MakeUnwindCont();
  R_PreserveObject(token);
  return token;
}

void host_release_unwind_token(void* token) { R_ReleaseObject(static_cast<SEXP>(token)); }

// The continuation is the entry point's (R overwrites it at every use), so a question to R makes
// no R object of its own: only the entry point calls into R where a jump would skip the
// library's frames. Nothing between setjmp and the jump back lives in a variable that the jump
// could leave stale.
void call_protected(void (*step)()) {
  SEXP token = static_cast<SEXP>(active_unwind_token);
  if (token == nullptr) {
    // No entry point of the library's is in progress: nothing of ours is held to unwind.
    step();
    return;
  }
  std::jmp_buf target;
  if (setjmp(target) != 0) throw HostJump{token};
  R_UnwindProtect(run_step, reinterpret_cast<void*>(step), leave_on_jump, &target, token);
}

// R reads the continuation before it jumps, and nothing runs in between that could collect it.
void host_resume_jump(void* token) {
  SEXP cont = static_cast<SEXP>(token);
  R_ReleaseObject(cont);
  R_ContinueUnwind(cont);
}

}  // namespace kelvora
