// Definitions of R's GetRNGstate, PutRNGstate, unif_rand, R_CheckUserInterrupt, Rf_error, and the
// unwind protection (R_UnwindProtect with its continuation, and
// R_PreserveObject / R_ReleaseObject) for the unit tests.
#include "support/fake_r_rng.h"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iterator>

extern "C" void Rf_error(const char* format, ...);

namespace {
std::vector<double> queue;
std::size_t next = 0;
fake_r_rng::Counts tally;
bool pending = false, resuming = false, time_limit = false;
char error_message[8192] = "";         // as long as R's own error buffer
std::jmp_buf* error_target = nullptr;  // the innermost run_at_top_level or unwind context
bool refusing_fetch = false, refusing_store = false, refusing_cont = false;

// A continuation: where the held jump goes on to. A slot is free again once released (the
// library releases every continuation it makes, when its call returns or when it resumes it).
struct Cont {
  std::jmp_buf* target = nullptr;
  bool in_use = false;
};
Cont conts[8];
}  // namespace

namespace fake_r_rng {
void script(std::vector<double> deviates) {
  queue = std::move(deviates);
  next = 0;
  tally = Counts{};
  pending = resuming = time_limit = false;
  refusing_fetch = refusing_store = refusing_cont = false;
  for (Cont& c : conts) c = Cont{};
  error_message[0] = '\0';
}
const Counts& counts() { return tally; }
const char* last_error() { return error_message; }
bool run_at_top_level(void (*fn)(void*), void* data) {
  std::jmp_buf here;
  std::jmp_buf* const outer = error_target;
  error_target = &here;
  if (setjmp(here) != 0) {
    error_target = outer;
    return false;
  }
  fn(data);
  error_target = outer;
  return true;
}
std::size_t remaining() { return queue.size() - next; }
void press_interrupt() { pending = true; }
bool interrupt_pending() { return pending; }
void resume_interrupts() { resuming = true; }
void pass_time_limit() { time_limit = true; }
void refuse_fetch() { refusing_fetch = true; }
void refuse_store() { refusing_store = true; }
void refuse_unwind_cont() { refusing_cont = true; }
}  // namespace fake_r_rng

extern "C" void GetRNGstate() {
  ++tally.get;
  if (refusing_fetch) {
    refusing_fetch = false;
    Rf_error("%s", fake_r_rng::kRefusal);
  }
}
extern "C" void PutRNGstate() {
  ++tally.put;
  if (refusing_store) {
    refusing_store = false;
    Rf_error("%s", fake_r_rng::kRefusal);
  }
}
extern "C" double unif_rand() {
  ++tally.unif;
  if (next >= queue.size()) {
    std::fputs("fake unif_rand: script exhausted\n", stderr);
    std::abort();
  }
  return queue[next++];
}

// R's check: a passed time limit is R's error; a pending interrupt is signalled and, unless a
// handler resumes it, jumps to the top level as R's error does (with no message of its own).
extern "C" void R_CheckUserInterrupt() {
  ++tally.checks;
  if (time_limit) {
    time_limit = false;
    Rf_error("%s", fake_r_rng::kTimeLimit);
  }
  if (!pending) return;
  pending = false;
  ++tally.signals;
  if (resuming) return;
  if (error_target == nullptr) {
    std::fputs("fake R_CheckUserInterrupt: no top level to jump to\n", stderr);
    std::abort();
  }
  std::longjmp(*error_target, 1);
}

// R's error keeps its message and long-jumps to the top level; it never returns.
extern "C" void Rf_error(const char* format, ...) {
  ++tally.errors;
  va_list args;
  va_start(args, format);
  std::vsnprintf(error_message, sizeof error_message, format, args);
  va_end(args);
  if (error_target == nullptr) {
    std::fputs("fake Rf_error: no top level to jump to\n", stderr);
    std::abort();
  }
  std::longjmp(*error_target, 1);
}

// R's unwind protection: a jump out of fun stops here, cleanfun runs with jump TRUE, and the
// continuation resumes the jump towards the context that was outside. The fake's SEXPs are
// continuations only.
struct SEXPREC;
using SEXP = SEXPREC*;
extern "C" SEXP R_NilValue;
extern "C" [[noreturn]] void R_ContinueUnwind(SEXP cont);
SEXP R_NilValue = nullptr;

extern "C" SEXP R_MakeUnwindCont() {
  if (refusing_cont) {
    refusing_cont = false;
    Rf_error("%s", fake_r_rng::kNoMemory);
  }
  for (Cont& c : conts) {
    if (!c.in_use) {
      c = Cont{.target = nullptr, .in_use = true};
      return reinterpret_cast<SEXP>(&c);
    }
  }
  std::fputs("fake R_MakeUnwindCont: too many continuations held at once\n", stderr);
  std::abort();
}
extern "C" void R_PreserveObject(SEXP) { ++tally.preserved; }
extern "C" void R_ReleaseObject(SEXP cont) {
  --tally.preserved;
  reinterpret_cast<Cont*>(cont)->in_use = false;
}

extern "C" SEXP R_UnwindProtect(SEXP (*fun)(void*), void* data, void (*cleanfun)(void*, int),
                                void* cleandata, SEXP cont) {
  std::jmp_buf here;
  std::jmp_buf* const outer = error_target;
  error_target = &here;
  if (setjmp(here) != 0) {
    error_target = outer;
    reinterpret_cast<Cont*>(cont)->target = outer;
    cleanfun(cleandata, 1);
    R_ContinueUnwind(cont);
  }
  SEXP result = fun(data);
  error_target = outer;
  cleanfun(cleandata, 0);
  return result;
}

extern "C" [[noreturn]] void R_ContinueUnwind(SEXP cont) {
  ++tally.resumed;
  std::jmp_buf* const target = reinterpret_cast<Cont*>(cont)->target;
  if (target == nullptr) {
    std::fputs("fake R_ContinueUnwind: no jump to resume\n", stderr);
    std::abort();
  }
  std::longjmp(*target, 1);
}
