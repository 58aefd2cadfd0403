// Definitions of R's GetRNGstate, PutRNGstate and unif_rand for the unit tests.
#include "support/fake_r_rng.h"

#include <cstdio>
#include <cstdlib>

namespace {
std::vector<double> queue;
std::size_t next = 0;
fake_r_rng::Counts tally;
}  // namespace

namespace fake_r_rng {
void script(std::vector<double> deviates) {
  queue = std::move(deviates);
  next = 0;
  tally = Counts{};
}
const Counts& counts() { return tally; }
std::size_t remaining() { return queue.size() - next; }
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
