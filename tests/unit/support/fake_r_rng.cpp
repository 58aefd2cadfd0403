// Definitions of R's GetRNGstate, PutRNGstate, unif_rand, R_ToplevelExec, R_CheckUserInterrupt,
// Rf_onintr, Rf_error, and the unwind protection (R_UnwindProtect with its continuation, and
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
bool pending = false;
std::jmp_buf* toplevel = nullptr;      // the innermost R_ToplevelExec context
char error_message[8192] = "";         // as long as R's own error buffer
std::jmp_buf* error_target = nullptr;  // the innermost run_at_top_level or unwind context
bool refusing_fetch = false, refusing_store = false;

// A continuation: where the held jump goes on to.
struct Cont {
  std::jmp_buf* target = nullptr;
};
Cont conts[8];
int nconts = 0;
}  // namespace

namespace fake_r_rng {
void script(std::vector<double> deviates) {
  queue = std::move(deviates);
  next = 0;
  tally = Counts{};
  pending = false;
  refusing_fetch = refusing_store = false;
  nconts = 0;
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
void refuse_fetch() { refusing_fetch = true; }
void refuse_store() { refusing_store = true; }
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

// R's Rboolean is an int-sized enum; FALSE is 0.
extern "C" int R_ToplevelExec(void (*fun)(void*), void* data) {
  ++tally.toplevel;
  std::jmp_buf here;
  std::jmp_buf* const outer = toplevel;
  toplevel = &here;
  if (setjmp(here) != 0) {
    toplevel = outer;
    return 0;
  }
  fun(data);
  toplevel = outer;
  return 1;
}

extern "C" void R_CheckUserInterrupt() {
  ++tally.checks;
  if (!pending) return;
  pending = false;
  if (toplevel == nullptr) {
    std::fputs("fake R_CheckUserInterrupt: long jump outside R_ToplevelExec\n", stderr);
    std::abort();
  }
  std::longjmp(*toplevel, 1);
}

extern "C" void Rf_onintr() { ++tally.signals; }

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
  if (nconts == static_cast<int>(std::size(conts))) {
    std::fputs("fake R_MakeUnwindCont: too many continuations in one test\n", stderr);
    std::abort();
  }
  conts[nconts] = Cont{};
  return reinterpret_cast<SEXP>(&conts[nconts++]);
}
extern "C" void R_PreserveObject(SEXP) { ++tally.preserved; }
extern "C" void R_ReleaseObject(SEXP) { --tally.preserved; }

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
