// Definitions of R's GetRNGstate, PutRNGstate, unif_rand, R_ToplevelExec, R_CheckUserInterrupt
// and Rf_onintr for the unit tests.
#include "support/fake_r_rng.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace {
std::vector<double> queue;
std::size_t next = 0;
fake_r_rng::Counts tally;
bool pending = false;
std::jmp_buf* toplevel = nullptr;  // the innermost R_ToplevelExec context
}  // namespace

namespace fake_r_rng {
void script(std::vector<double> deviates) {
  queue = std::move(deviates);
  next = 0;
  tally = Counts{};
  pending = false;
}
const Counts& counts() { return tally; }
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
