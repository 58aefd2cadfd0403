// The library's uniform draws for benchmarks: a fixed-seed generator in place of R's, so that
// timings repeat and no R session is needed.
#include <cstdint>

#include "kelvora/rng.h"

namespace {
constexpr std::uint64_t kSeed = 0x9e3779b97f4a7c15ULL;
std::uint64_t state = kSeed;
}  // namespace

namespace benchrng {
// Back to the first deviate, so that a benchmark and its baseline draw the same folds.
void reset() { state = kSeed; }
}  // namespace benchrng

namespace kelvora {

void getrngstate() {}
void putrngstate() {}

// splitmix64, top 53 bits, kept inside (0, 1) like R's unif_rand().
double unifrand() {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return (static_cast<double>(z >> 11) + 0.5) * 0x1.0p-53;
}

}  // namespace kelvora
