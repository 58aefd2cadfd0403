// The router: match rule cases, binary search against the scan on random tables, the copy form,
// arguments out of range, and the exported copies' argument order at depth 31.
#include "kelvora/routing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

extern "C" {
void nodenumber_(const double*, const int*, const int*, const int*, const double*, const int*,
                 const int*, const int*, const int*, const int*, int*, int*, int*);
void threetreesnodenumber_(const double*, const int*, const int*, const int*, const double*,
                           const int*, const int*, const int*, const int*, const int*, const int*,
                           int*, int*, int*);
}

namespace {

using kelvora::RouteSearch;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct RouteCase {
  const char* what;
  double x;
  std::vector<double> vals;
  std::vector<int> sides;
  int expect;  // entry at the routed level afterwards (0: left as it was)
  int cnt0, cnt1;
};

// Two rows with the same covariate value x: row 1 below node 2 (the parent routed, node 4 at
// level 3), row 2 below node 3, whose level-3 entry 9 must stay.
void route_case(const RouteCase& c, RouteSearch search) {
  SCOPED_TRACE(c.what);
  const int n = 2, ncol = 4, maxdepth = 3;
  const std::vector<double> data = {0, 0, 1, 2, 1, 1, c.x, c.x};
  std::vector<int> nodemat = {1, 1, 2, 3, 0, 9};
  const std::vector<int> before = nodemat;
  int cnt0 = -1, cnt1 = -1;
  kelvora::route_rows(data.data(), n, ncol, maxdepth, c.vals.data(), c.sides.data(),
                      static_cast<int>(c.vals.size()), 4, 4, 3, nodemat.data(), nodemat.data(),
                      &cnt0, &cnt1, search);
  EXPECT_EQ(nodemat[4], c.expect);
  EXPECT_EQ(cnt0, c.cnt0);
  EXPECT_EQ(cnt1, c.cnt1);
  nodemat[4] = before[4];
  EXPECT_EQ(nodemat, before);
}

const std::vector<RouteCase> kCases = {
    {"exact match", 2.5, {1.0, 2.5, 4.0}, {0, 1, 0}, 5, 0, 1},
    {"within 1e-10", 2.5 + 5e-11, {1.0, 2.5, 4.0}, {0, 1, 0}, 5, 0, 1},
    {"2e-10 away", 2.5 + 2e-10, {1.0, 2.5, 4.0}, {0, 1, 0}, 0, 0, 0},
    {"exactly 1e-10 away is no match", 1e-10, {0.0}, {0}, 0, 0, 0},
    {"double match, last wins", 1.0, {1.0, 1.0 + 5e-11}, {0, 1}, 5, 1, 1},
    {"double match, reversed sides", 1.0, {1.0, 1.0 + 5e-11}, {1, 0}, 4, 1, 1},
    {"repeated value, every match counted", 1.0, {1.0, 1.0, 1.0}, {0, 1, 0}, 4, 2, 1},
    {"signed zeros both match", 0.0, {-0.0, 0.0}, {1, 0}, 4, 1, 1},
    {"unsorted table", 2.5, {4.0, 1.0, 2.5}, {0, 0, 1}, 5, 0, 1},
    {"NaN value", kNaN, {1.0, 2.5}, {0, 1}, 0, 0, 0},
    {"NaN entry", 1.0, {kNaN, 1.0}, {1, 0}, 4, 1, 0},
    {"infinite value", kInf, {1.0, kInf}, {0, 1}, 0, 0, 0},
    {"side code 2 ignored", 1.0, {1.0}, {2}, 0, 0, 0},
    {"other codes ignored, valid one applied", 1.0, {1.0, 1.0, 1.0}, {-1, 0, 7}, 4, 1, 0},
    {"value absent", 3.0, {1.0, 2.0}, {0, 1}, 0, 0, 0},
};

TEST(RouteRows, MatchRuleCases) {
  for (const auto& c : kCases) {
    route_case(c, RouteSearch::automatic);
    route_case(c, RouteSearch::scan);
  }
}

// Values on a coarse grid, some nudged by a few 1e-11 so that rows match one, two or no entries.
TEST(RouteRows, BinarySearchAgreesWithScan) {
  std::mt19937 gen(20240611);
  std::uniform_int_distribution<int> grid(0, 12), nudge(-4, 4), side(-1, 2), coin(0, 3);
  auto value = [&] { return grid(gen) * 0.5 + (coin(gen) == 0 ? nudge(gen) * 4e-11 : 0.0); };
  const int n = 300, ncol = 2, maxdepth = 2;
  std::vector<double> data(2 * n);
  std::vector<int> nodemat(2 * n);
  for (int trial = 0; trial < 400; ++trial) {
    const int nval = 1 + trial % 25;
    std::vector<double> vals(nval);
    std::vector<int> sides(nval);
    for (auto& v : vals) v = value();
    for (auto& s : sides) s = side(gen);
    if (trial % 3 != 0) std::sort(vals.begin(), vals.end());
    for (int i = 0; i < n; ++i) {
      data[n + i] = (i % 17 == 0) ? kNaN : value();
      nodemat[i] = 1;
      nodemat[n + i] = -3;
    }
    std::vector<int> scanned = nodemat, searched = nodemat;
    int s0, s1, b0, b1;
    kelvora::route_rows(data.data(), n, ncol, maxdepth, vals.data(), sides.data(), nval, 2, 2, 2,
                        scanned.data(), scanned.data(), &s0, &s1, RouteSearch::scan);
    kelvora::route_rows(data.data(), n, ncol, maxdepth, vals.data(), sides.data(), nval, 2, 2, 2,
                        searched.data(), searched.data(), &b0, &b1, RouteSearch::automatic);
    ASSERT_EQ(scanned, searched) << "trial " << trial;
    ASSERT_EQ(s0, b0);
    ASSERT_EQ(s1, b1);
  }
}

TEST(RouteRows, CopyFormCopiesEveryOtherColumn) {
  const int n = 4, ncol = 1, maxdepth = 3;
  const std::vector<double> data = {1.0, 2.0, 1.0, 2.0};
  const std::vector<double> vals = {1.0, 2.0};
  const std::vector<int> sides = {0, 1};
  // Rows 1-2 sit in node 3 (routed to 6 and 7); rows 3-4 in node 2 keep their level-3 entries.
  const std::vector<int> in = {1, 1, 1, 1, 3, 3, 2, 2, 0, 0, 4, 5};
  std::vector<int> out(in.size(), -8);
  int cnt0, cnt1;
  kelvora::route_rows_copy(data.data(), n, ncol, maxdepth, vals.data(), sides.data(), 2, 1, 6, 3,
                           in.data(), out.data(), &cnt0, &cnt1);
  EXPECT_EQ(out, (std::vector<int>{1, 1, 1, 1, 3, 3, 2, 2, 6, 7, 4, 5}));
  EXPECT_EQ(cnt0, 1);
  EXPECT_EQ(cnt1, 1);
}

// Arguments outside the calling contract route nothing and stay inside the arrays (the
// sanitizer build checks the accesses).
TEST(RouteRows, OutOfRangeArgumentsRouteNothing) {
  struct Args {
    const char* what;
    int covcol, node, level;
  };
  const Args bad[] = {{"level 1", 1, 2, 1},
                      {"level above maxdepth", 1, 2, 3},
                      {"covcol 0", 0, 2, 2},
                      {"covcol above ncol", 2, 2, 2},
                      {"node + 1 overflows", 1, INT_MAX, 2}};
  const std::vector<double> data = {1.0, 1.0};
  const std::vector<double> vals = {1.0};
  const std::vector<int> sides = {0};
  for (const auto& a : bad) {
    SCOPED_TRACE(a.what);
    std::vector<int> nodemat = {1, INT_MAX / 2, 0, 0};
    int cnt0 = -1, cnt1 = -1;
    kelvora::route_rows(data.data(), 2, 1, 2, vals.data(), sides.data(), 1, a.covcol, a.node,
                        a.level, nodemat.data(), nodemat.data(), &cnt0, &cnt1);
    EXPECT_EQ(nodemat, (std::vector<int>{1, INT_MAX / 2, 0, 0}));
    EXPECT_EQ(cnt0, 0);
    EXPECT_EQ(cnt1, 0);
  }
}

// A sparse depth-31 matrix: the deepest children are 2^31 - 2 and 2^31 - 1.
TEST(RouteRows, ExportedFormsAtDepthThirtyOne) {
  const int n = 3, ncol = 2, maxdepth = 31, nval = 2, covcol = 2, level = 31;
  const int node = INT_MAX - 1;  // left child of 2^30 - 1
  const std::vector<double> data = {0, 0, 0, 5.0, 7.0, 5.0};
  const std::vector<double> vals = {5.0, 7.0};
  const std::vector<int> sides = {0, 1};
  std::vector<int> in(n * maxdepth, 0);
  for (int i = 0; i < n; ++i) in[i] = 1;
  in[29 * n + 0] = node / 2;
  in[29 * n + 1] = node / 2;
  in[29 * n + 2] = node / 2 - 1;
  std::vector<int> out(in.size(), -1), inplace = in;
  int c0, c1, d0, d1;
  threetreesnodenumber_(data.data(), &maxdepth, &n, &ncol, vals.data(), sides.data(), &nval,
                        &covcol, &node, &level, in.data(), out.data(), &c0, &c1);
  nodenumber_(data.data(), &maxdepth, &n, &ncol, vals.data(), sides.data(), &nval, &covcol, &node,
              &level, inplace.data(), &d0, &d1);
  std::vector<int> expect = in;
  expect[30 * n + 0] = INT_MAX - 1;
  expect[30 * n + 1] = INT_MAX;
  EXPECT_EQ(out, expect);
  EXPECT_EQ(inplace, expect);
  EXPECT_EQ(c0, 1);
  EXPECT_EQ(c1, 1);
  EXPECT_EQ(d0, 1);
  EXPECT_EQ(d1, 1);
}

// The exported routers do not read the arguments their callers may leave as placeholders:
// `ncol` in both forms and `maxdepth` in the in-place form.
TEST(RouteRows, ExportedFormsIgnoreUnreadArguments) {
  const int n = 2, maxdepth = 2, nval = 2, covcol = 4, node = 2, level = 2, zero = 0;
  const std::vector<double> data = {0, 0, 0, 0, 0, 0, 3.0, 8.0};  // 2 rows x 4 columns
  const std::vector<double> vals = {3.0, 8.0};
  const std::vector<int> sides = {0, 1};
  const std::vector<int> in = {1, 1, 0, 0};
  std::vector<int> out(in.size(), -1), inplace = in;
  int c0, c1, d0, d1;
  threetreesnodenumber_(data.data(), &maxdepth, &n, &zero, vals.data(), sides.data(), &nval,
                        &covcol, &node, &level, in.data(), out.data(), &c0, &c1);
  nodenumber_(data.data(), &zero, &n, &zero, vals.data(), sides.data(), &nval, &covcol, &node,
              &level, inplace.data(), &d0, &d1);
  const std::vector<int> expect = {1, 1, 2, 3};
  EXPECT_EQ(out, expect);
  EXPECT_EQ(inplace, expect);
  EXPECT_EQ(c0 + c1 + d0 + d1, 4);
}

}  // namespace
