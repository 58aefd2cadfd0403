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

void stable_value_order(const double* x, std::int64_t n, std::int32_t* order) {
  if (n <= 0) return;
  // Keys that order like the values: the sign bit flipped for positive numbers, every bit for
  // negative ones (NaN sorts to either end and never disturbs the rest).
  WorkArray<std::uint64_t> key(n), key2(n);
  WorkArray<std::int32_t> tmp(n);
  for (std::int64_t i = 0; i < n; ++i) {
    std::uint64_t b;
    std::memcpy(&b, &x[i], sizeof b);
    key[i] = (b >> 63) ? ~b : (b | (std::uint64_t{1} << 63));
    order[i] = static_cast<std::int32_t>(i);
  }
  // Least significant digit first, 11 bits a pass; each pass is stable, so equal keys keep the
  // row order. Passes whose digit is the same for every key are skipped.
  constexpr int kBits = 11;
  constexpr std::uint64_t kMask = (1u << kBits) - 1;
  std::uint64_t* k_in = key.data();
  std::uint64_t* k_out = key2.data();
  std::int32_t* o_in = order;
  std::int32_t* o_out = tmp.data();
  std::int64_t count[1 << kBits];
  for (int shift = 0; shift < 64; shift += kBits) {
    for (auto& c : count) c = 0;
    for (std::int64_t i = 0; i < n; ++i) ++count[(k_in[i] >> shift) & kMask];
    if (count[(k_in[0] >> shift) & kMask] == n) continue;
    std::int64_t sum = 0;
    for (auto& c : count) {
      const std::int64_t here = c;
      c = sum;
      sum += here;
    }
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int64_t to = count[(k_in[i] >> shift) & kMask]++;
      k_out[to] = k_in[i];
      o_out[to] = o_in[i];
    }
    std::swap(k_in, k_out);
    std::swap(o_in, o_out);
  }
  if (o_in != order) std::memcpy(order, o_in, static_cast<std::size_t>(n) * sizeof(std::int32_t));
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
