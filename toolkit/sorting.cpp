// Quicksort of a double range and the distinct-value routines on top of it, with the exported
// copies that each analysis family keeps (`datasort`, `dataval`, `datasum`, `datasumval`).
#include "kelvora/sorting.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kelvora/export.h"
#include "kelvora/workarray.h"

namespace kelvora {

void datasort(double* x, std::int64_t lo, std::int64_t hi) {
  auto a = [x](std::int64_t k) -> double& { return x[k - 1]; };  // a(k) is x(k), 1-based
  lo = std::max<std::int64_t>(lo, 1);
  // Recursing only into the smaller part keeps the stack depth below log2(n) even when every
  // partition is lopsided; the larger part is sorted by the loop itself. Without NaN the two
  // parts never share an element (an element passed by both scans would have to be below and
  // above the pivot), so sorting them in either order moves exactly the same bits, -0.0 and
  // +0.0 included.
  while (lo < hi) {
    const double pv = a((lo + hi) / 2);
    std::int64_t i = lo;
    std::int64_t j = hi;
    // Each scan stops at the latest on the element that stopped it last time (or on the pivot
    // slot at first), so neither scan leaves the range, whatever the values, NaN included.
    for (;;) {
      while (a(i) < pv) ++i;
      while (a(j) > pv) --j;
      if (i >= j) break;
      std::swap(a(i), a(j));
      ++i;
      --j;
    }
    const std::int64_t left_hi = i - 1;   // left part lo..i-1
    const std::int64_t right_lo = j + 1;  // right part j+1..hi
    if (left_hi - lo < hi - right_lo) {
      if (lo < left_hi) datasort(x, lo, left_hi);
      lo = right_lo;
    } else {
      if (right_lo < hi) datasort(x, right_lo, hi);
      hi = left_hi;
    }
  }
}

std::int64_t sort_distinct(double* c, std::int64_t n) {
  if (n <= 0) return 1;
  datasort(c, 1, n);
  // No tolerance: a value is listed when it differs from its sorted predecessor at all, and
  // values that compare equal (0.0 and -0.0) keep the one that sorted first.
  std::int64_t k = 1;
  double prev = c[0];
  for (std::int64_t m = 1; m < n; ++m) {
    const double cur = c[m];
    if (std::fabs(cur - prev) > 0) c[k++] = cur;
    prev = cur;
  }
  return k;
}

std::int64_t distinct_values(const double* x, std::int64_t n, double* vals) {
  if (n <= 0) return 1;
  WorkArray<double> c(n);
  std::memcpy(c.data(), x, static_cast<std::size_t>(n) * sizeof(double));
  const std::int64_t k = sort_distinct(c.data(), n);
  if (vals != nullptr) std::memcpy(vals, c.data(), static_cast<std::size_t>(k) * sizeof(double));
  return k;
}

}  // namespace kelvora

#define KELVORA_DEFINE(name) \
  KELVORA_API void name(KELVORA_DATASORT_PARAMS) { kelvora::datasort(x, *lo, *hi); }
KELVORA_DATASORT_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE

#define KELVORA_DEFINE(name) \
  KELVORA_API void name(KELVORA_DATAVAL_PARAMS) { kelvora::distinct_values(x, *n, vals); }
KELVORA_DATAVAL_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE

#define KELVORA_DEFINE(name)                                            \
  KELVORA_API void name(KELVORA_DATASUM_PARAMS) {                       \
    *nval = static_cast<int>(kelvora::distinct_values(x, *n, nullptr)); \
  }
KELVORA_DATASUM_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE

#define KELVORA_DEFINE(name)                                         \
  KELVORA_API void name(KELVORA_DATASUMVAL_PARAMS) {                 \
    *nval = static_cast<int>(kelvora::distinct_values(x, *n, vals)); \
  }
KELVORA_DATASUMVAL_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE
