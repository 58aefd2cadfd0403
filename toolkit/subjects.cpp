// Rounding of ids and time indices and the numbering of a node's subjects, shared by the
// split-plot analyses and the growth routines.
#include "kelvora/subjects.h"

#include <algorithm>
#include <cmath>

#include "kelvora/workarray.h"

namespace kelvora {

bool round_in_range(double x, std::int64_t lo, std::int64_t hi, std::int64_t* out) {
  // Compare before converting: llround of NaN or of a huge value is undefined.
  if (!(x > static_cast<double>(lo) - 1.0 && x < static_cast<double>(hi) + 1.0)) return false;
  const std::int64_t r = std::llround(x);
  if (r < lo || r > hi) return false;
  *out = r;
  return true;
}

int largest_rounded(const double* x, std::int64_t m) {
  double big = 0.0;
  bool any = false;
  for (std::int64_t i = 0; i < m; ++i) {
    if (x[i] != x[i]) continue;
    if (!any || x[i] > big) big = x[i];
    any = true;
  }
  return any ? static_cast<int>(std::llround(big)) : 0;
}

int number_subjects(const double* ids, std::int64_t m, std::int32_t* subj) {
  if (m < 1) return 0;
  WorkArray<std::int32_t> id(m);
  std::int32_t maxid = 0;
  for (std::int64_t i = 0; i < m; ++i) {
    id[i] = static_cast<std::int32_t>(std::llround(ids[i]));
    maxid = std::max(maxid, id[i]);
  }
  int n = 0;
  if (maxid <= 4 * m + 64) {
    // Small ids: a marking table is cheapest.
    WorkArray<std::int32_t> table(maxid);
    for (std::int32_t k = 0; k < maxid; ++k) table[k] = 0;
    for (std::int64_t i = 0; i < m; ++i) table[id[i] - 1] = 1;
    for (std::int32_t k = 0; k < maxid; ++k) {
      if (table[k] == 1) table[k] = ++n;
    }
    for (std::int64_t i = 0; i < m; ++i) subj[i] = table[id[i] - 1];
    return n;
  }
  // Large ids (such as 20190001): sort the distinct ids instead of tabulating up to the largest.
  WorkArray<std::int32_t> sorted(m);
  for (std::int64_t i = 0; i < m; ++i) sorted[i] = id[i];
  std::sort(sorted.data(), sorted.data() + m);
  std::int32_t* end = std::unique(sorted.data(), sorted.data() + m);
  n = static_cast<int>(end - sorted.data());
  for (std::int64_t i = 0; i < m; ++i) {
    subj[i] = static_cast<std::int32_t>(std::lower_bound(sorted.data(), end, id[i]) - sorted.data()) + 1;
  }
  return n;
}

}  // namespace kelvora
