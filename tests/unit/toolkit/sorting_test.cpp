// The quicksort and the distinct-value routines: the exact distinct rule (no tolerance, signed
// zeros), empty input, and every exported family copy wired to the same behaviour.
#include "kelvora/sorting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using Vec = std::vector<double>;
// Given to the name-list macros below, so each listed routine becomes `&name,` inside a braced
// list of function pointers, where the trailing comma is allowed.
#define PTR(name) &name,

struct DistinctCase {
  const char* what;
  Vec x;
  Vec expected;
};

TEST(DistinctValues, ExactRuleWithoutTolerance) {
  // 2^-52 is the gap between 1.0 and the next double, so 1.0 + eps differs from 1.0 only in the
  // last bit, and both must survive as distinct values.
  const double eps = std::ldexp(1.0, -52);
  const std::vector<DistinctCase> cases = {
      {"unsorted with repeats", {3, 1, 2, 1, 3}, {1, 2, 3}},
      {"one value", {5}, {5}},
      {"all equal", {2, 2, 2, 2}, {2}},
      {"last-bit difference", {1.0 + eps, 1.0, 1.0 + eps}, {1.0, 1.0 + eps}},
      {"infinities", {INFINITY, -INFINITY, INFINITY, 0}, {-INFINITY, 0, INFINITY}},
  };
  for (const auto& c : cases) {
    const Vec before = c.x;
    // Prefilled with -99 so that any entry distinct_values leaves unwritten would show up before
    // the resize to k.
    Vec vals(c.x.size(), -99.0);
    const auto k =
        kelvora::distinct_values(c.x.data(), static_cast<std::int64_t>(c.x.size()), vals.data());
    vals.resize(static_cast<std::size_t>(k));
    EXPECT_EQ(vals, c.expected) << c.what;
    EXPECT_EQ(c.x, before) << c.what << ": input changed";
  }
}

TEST(DistinctValues, SignedZerosCollapseToTheOneSortedFirst) {
  // 0.0 and -0.0 compare equal, so exactly one zero is kept; the test ties its sign to datasort's
  // order instead of fixing it.
  for (const Vec& x : {Vec{0.0, -0.0, 1.0}, Vec{-0.0, 1.0, 0.0, 0.0}, Vec{1.0, 0.0, -0.0}}) {
    Vec sorted = x;
    // Bounds are 1-based and inclusive: 1..n sorts the whole vector.
    kelvora::datasort(sorted.data(), 1, static_cast<std::int64_t>(sorted.size()));
    Vec vals(x.size());
    ASSERT_EQ(kelvora::distinct_values(x.data(), static_cast<std::int64_t>(x.size()), vals.data()),
              2);
    EXPECT_EQ(vals[0], 0.0);
    EXPECT_EQ(std::signbit(vals[0]), std::signbit(sorted[0]));
    EXPECT_EQ(vals[1], 1.0);
  }
}

TEST(DistinctValues, EmptyInputCountsOneAndWritesNothing) {
  double vals[1] = {-7.0};
  for (int n : {0, -3}) {
    int nval = 0;
    // A count of zero or below must report one value, not read the null data pointer, and leave
    // vals as it was.
    datasumval_(nullptr, &n, &nval, vals);
    EXPECT_EQ(nval, 1);
    EXPECT_EQ(vals[0], -7.0);
  }
}

TEST(Datasort, SortsTheRangeAndLeavesTheRestAlone) {
  std::mt19937_64 gen(7);
  std::vector<Vec> inputs = {{4.0}, {2, 1}, {1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1}};
  for (int rep = 0; rep < 50; ++rep) {
    Vec x(1 + gen() % 300);
    // At most 12 levels over up to 300 values gives long runs of ties for the partitioning.
    const int levels = 1 + static_cast<int>(gen() % 12);  // many ties
    for (auto& v : x) v = static_cast<double>(gen() % levels) - 3.0;
    inputs.push_back(x);
  }
  // One hundred repeats of 0..999, long enough to show unbounded recursion depth.
  Vec sawtooth(100000);  // a long lopsided input, for stack depth
  for (std::size_t i = 0; i < sawtooth.size(); ++i) sawtooth[i] = static_cast<double>(i % 1000);
  inputs.push_back(sawtooth);
  for (const auto& x : inputs) {
    const auto n = static_cast<std::int64_t>(x.size());
    Vec whole = x;
    kelvora::datasort(whole.data(), 1, n);
    Vec reference = x;
    std::sort(reference.begin(), reference.end());
    EXPECT_EQ(whole, reference);
    // With n >= 3 the range 2..n-1 holds at least one element, and both ends stay outside it.
    if (n >= 3) {
      Vec part = x;
      kelvora::datasort(part.data(), 2, n - 1);
      EXPECT_EQ(part.front(), x.front());
      EXPECT_EQ(part.back(), x.back());
      EXPECT_TRUE(std::is_sorted(part.begin() + 1, part.end() - 1));
    }
  }
}

TEST(Datasort, NaNNeverLeadsOutsideTheRange) {
  Vec x = {NAN, 3, NAN, 1, 2, NAN, 0, NAN};
  kelvora::datasort(x.data(), 1, static_cast<std::int64_t>(x.size()));
  // NaN compares false with everything, so no order is checked, only that all four NaNs remain and
  // the distinct count stays within 1..n.
  EXPECT_EQ(std::count_if(x.begin(), x.end(), [](double v) { return std::isnan(v); }), 4);
  Vec vals(x.size());
  const auto k =
      kelvora::distinct_values(x.data(), static_cast<std::int64_t>(x.size()), vals.data());
  EXPECT_GE(k, 1);
  EXPECT_LE(k, static_cast<std::int64_t>(x.size()));
}

TEST(DistinctValues, EveryExportedCopyAgrees) {
  const Vec x = {0.5, -2.0, 0.5, 9.0, -2.0, 3.0};
  const int n = static_cast<int>(x.size());
  const Vec expected = {-2.0, 0.5, 3.0, 9.0};
  for (auto* sort : {KELVORA_DATASORT_NAMES(PTR)}) {
    Vec y = x;
    int lo = 1;
    sort(y.data(), &lo, &n);
    EXPECT_TRUE(std::is_sorted(y.begin(), y.end()));
  }
  for (auto* val : {KELVORA_DATAVAL_NAMES(PTR)}) {
    Vec vals(x.size(), 0.0);
    // Only the first four entries are compared, since {-2, 0.5, 3, 9} are the distinct values of
    // the six inputs.
    val(x.data(), &n, vals.data(), nullptr);
    EXPECT_EQ(Vec(vals.begin(), vals.begin() + 4), expected);
  }
  for (auto* sum : {KELVORA_DATASUM_NAMES(PTR)}) {
    int nval = 0;
    sum(x.data(), &n, &nval);
    EXPECT_EQ(nval, 4);
  }
  for (auto* sumval : {KELVORA_DATASUMVAL_NAMES(PTR)}) {
    Vec vals(x.size(), 0.0);
    int nval = 0;
    sumval(x.data(), &n, &nval, vals.data());
    EXPECT_EQ(nval, 4);
    EXPECT_EQ(Vec(vals.begin(), vals.begin() + 4), expected);
  }
}

}  // namespace
