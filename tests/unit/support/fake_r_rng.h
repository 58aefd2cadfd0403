// A scripted stand-in for R's generator: unif_rand() replays the deviates a test queues and the
// three entry points count their calls.
#pragma once

#include <vector>

namespace fake_r_rng {

struct Counts {
  int get = 0;
  int put = 0;
  int unif = 0;
};

void script(std::vector<double> deviates);  // also resets the counts
const Counts& counts();
// Deviates not yet consumed.
std::size_t remaining();

}  // namespace fake_r_rng
