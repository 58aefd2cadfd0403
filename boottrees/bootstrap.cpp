// The bootstrap sample of the bootstrap three-trees method: whole subjects drawn with replacement
// from the host's uniform generator, each draw entering the sample as a new subject.
#include <algorithm>
#include <cstdint>

#include "kelvora/entry.h"
#include "kelvora/export.h"
#include "kelvora/rng.h"
#include "kelvora/routines.h"
#include "kelvora/sorting.h"

namespace kelvora {
namespace {

// Subjects the draw chooses from: the distinct ids, but never more blocks than the rows hold, so
// that no drawn block reaches past row n. 0 when nothing can be drawn.
std::int64_t drawable_subjects(std::int64_t n, int ncol, const double* datamat, int ntime) {
  if (n < 1 || ncol < 2 || ntime < 1) return 0;
  const std::int64_t ids = distinct_values(datamat + n, n, nullptr);
  return std::min(ids, n / ntime);
}

}  // namespace

void draw_bootstrap(std::int64_t n, int ndraw, int ncol, const double* datamat, int ntime,
                    double* bootdatamat, int* rowsource) {
  const std::int64_t nsubj = drawable_subjects(n, ncol, datamat, ntime);
  getrngstate();
  if (nsubj >= 1) {
    const std::int64_t ld = std::int64_t{ndraw} * ntime;  // rows of the sample
    for (std::int64_t b = 1; b <= ndraw; ++b) {
      const double x = unifrand() * static_cast<double>(nsubj);
      // A deviate on (0, 1) gives a block 0..nsubj-1; anything else is clamped into range.
      const std::int64_t j =
          (x >= 0.0 && x < static_cast<double>(nsubj)) ? static_cast<std::int64_t>(x) : nsubj - 1;
      for (std::int64_t k = 0; k < ntime; ++k) {
        const std::int64_t t = (b - 1) * ntime + k;
        const std::int64_t s = j * ntime + k;
        rowsource[t] = static_cast<int>(s + 1);
        bootdatamat[t] = datamat[s];
        bootdatamat[t + ld] = static_cast<double>(b);
        for (int c = 2; c < ncol; ++c) bootdatamat[t + c * ld] = datamat[s + c * n];
      }
    }
  }
  putrngstate();
}

}  // namespace kelvora

KELVORA_API void threetreesbootstrap_(const int* n, const int* ndraw, const int* ncol,
                                      const double* datamat, const int* ntime, double* bootdatamat,
                                      int* rowsource) {
  kelvora::registered_routine(
      [&] { kelvora::draw_bootstrap(*n, *ndraw, *ncol, datamat, *ntime, bootdatamat, rowsource); });
}
