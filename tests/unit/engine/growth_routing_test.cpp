// Growth sends a split node's rows to its children exactly as the router does with the node's
// routing table, also outside the calling contract: values closer than the routing tolerance
// (a row then matches two entries and ends at the later one) and infinite values (which match
// none and stop at the node).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "kelvora/routing.h"
#include "kelvora/sorting.h"

extern "C" void treegrowth_(const double*, const int*, const int*, const int*, const double*,
                            const int*, const int*, const int*, const double*, const int*,
                            const double*, const double*, const double*, const double*, int*,
                            double*, int*, double*);

namespace {

TEST(GrowthRouting, SplitNodesRouteTheirRowsAsTheRouterDoes) {
  const double inf = std::numeric_limits<double>::infinity();
  // Half the data sets hold near-duplicates, half only well separated values and infinity.
  const std::vector<double> near = {1.0, 1.0 + 1e-12, 2.0, 2.0 + 5e-11, 3.0, 4.0, inf, 5.0};
  const std::vector<double> apart = {1.0, 2.0, 3.0, 4.0, inf, 5.0};
  std::mt19937 gen(7);
  std::normal_distribution<double> nd;
  int checked = 0, stopped = 0;
  for (int rep = 0; rep < 30; ++rep) {
    const int nsubj = 30, T = 3, n = nsubj * T, ncol = 5, D = 4, nnodes = 15;
    std::vector<double> d(static_cast<std::size_t>(n) * ncol);
    const std::vector<double>& levels = rep % 2 ? near : apart;
    std::uniform_int_distribution<int> pick(0, static_cast<int>(levels.size()) - 1);
    // Covariate 4 takes the tricky values, covariate 5 is ordinary; all subject-level.
    for (int s = 0; s < nsubj; ++s) {
      const double x = levels[pick(gen)], z = std::floor(4.0 * std::fabs(nd(gen)));
      const double u = nd(gen);
      for (int t = 1; t <= T; ++t) {
        const int i = s * T + t - 1;
        d[i] = u + nd(gen) + 2.0 * (x > 1.5) * t + 3.0 * std::isinf(x);
        d[n + i] = s + 1;
        d[2 * n + i] = t;
        d[3 * n + i] = x;
        d[4 * n + i] = z;
      }
    }
    std::vector<double> b1(nsubj), b2(2 * nsubj);
    for (int k = 1; k <= nsubj; ++k) b1[k - 1] = std::beta(0.5, k / 2.0);
    for (int k = 1; k <= 2 * nsubj; ++k) b2[k - 1] = std::beta(1.0, k / 2.0);
    const int vartype[2] = {1, 1}, one = 1, two = 2;
    const double w = 0.5, alpha = 0.5;
    std::vector<int> nodemat(static_cast<std::size_t>(n) * D);
    std::vector<double> splitstat(nnodes), treemat(nnodes * 10);
    int rootonly = 0;
    treegrowth_(&w, &D, &one, &two, &alpha, &n, &ncol, &one, d.data(), vartype, b1.data(),
                b2.data(), nullptr, nullptr, nodemat.data(), splitstat.data(), &rootonly,
                treemat.data());
    for (int k = 1; k < 8; ++k) {
      if (treemat[k - 1] != k) continue;
      const int L = static_cast<int>(std::floor(std::log2(k))) + 1;
      const int c = static_cast<int>(treemat[3 * nnodes + k - 1]);
      const int split = static_cast<int>(treemat[4 * nnodes + k - 1]);
      // The node's table: its rows' sorted distinct values, sides of the ordered split.
      std::vector<double> x;
      for (int i = 0; i < n; ++i) {
        if (nodemat[static_cast<std::size_t>(L - 1) * n + i] == k) {
          x.push_back(d[static_cast<std::size_t>(c - 1) * n + i]);
        }
      }
      std::vector<double> vals(x.size());
      const int nval = static_cast<int>(kelvora::distinct_values(x.data(), static_cast<std::int64_t>(x.size()), vals.data()));
      std::vector<int> side(nval);
      for (int j = 0; j < nval; ++j) side[j] = j + 1 > split ? 1 : 0;
      std::vector<int> want = nodemat;
      for (int i = 0; i < n; ++i) {
        if (nodemat[static_cast<std::size_t>(L - 1) * n + i] == k) want[static_cast<std::size_t>(L) * n + i] = 0;
      }
      int c0 = 0, c1 = 0;
      kelvora::route_rows(d.data(), n, ncol, D, vals.data(), side.data(), nval, c, 2 * k, L + 1,
                          want.data(), want.data(), &c0, &c1, kelvora::RouteSearch::scan);
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(nodemat[static_cast<std::size_t>(L) * n + i], want[static_cast<std::size_t>(L) * n + i])
            << "rep " << rep << " node " << k << " row " << i;
      }
      ++checked;
      for (double v : x) stopped += c == 4 && std::isinf(v);
    }
  }
  EXPECT_GT(checked, 40);
  EXPECT_GT(stopped, 10);  // infinite values met splits on their covariate
}

}  // namespace
