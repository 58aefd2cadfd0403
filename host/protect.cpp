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

// The continuation is kept from the collector until the entry point resumes it. Nothing between
// setjmp and the jump back lives in a variable that the jump could leave stale.
void call_protected(void (*step)()) {
  SEXP token = R_MakeUnwindCont();
  R_PreserveObject(token);
  std::jmp_buf target;
  if (setjmp(target) != 0) throw HostJump{token};
  R_UnwindProtect(run_step, reinterpret_cast<void*>(step), leave_on_jump, &target, token);
  R_ReleaseObject(token);
}

// R reads the continuation before it jumps, and nothing runs in between that could collect it.
void host_resume_jump(void* token) {
  SEXP cont = static_cast<SEXP>(token);
  R_ReleaseObject(cont);
  R_ContinueUnwind(cont);
}

}  // namespace kelvora
