// Definitions of R's GetRNGstate, PutRNGstate, unif_rand, R_ToplevelExec, R_CheckUserInterrupt,
// Rf_onintr and Rf_error for the unit tests.
#include "support/fake_r_rng.h"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
std::vector<double> queue;
std::size_t next = 0;
fake_r_rng::Counts tally;
bool pending = false;
std::jmp_buf* toplevel = nullptr;  // the innermost R_ToplevelExec context
char error_message[8192] = "";     // as long as R's own error buffer
std::jmp_buf* error_target = nullptr;  // the innermost run_at_top_level context
}  // namespace

namespace fake_r_rng {
void script(std::vector<double> deviates) {
  queue = std::move(deviates);
  next = 0;
  tally = Counts{};
  pending = false;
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
}  // namespace fake_r_rng

extern "C" void GetRNGstate() { ++tally.get; }
extern "C" void PutRNGstate() { ++tally.put; }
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
