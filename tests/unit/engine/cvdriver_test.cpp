// The drivers keep the fold losses of the grid entries in use only (entry 1 and those before the
// first 0.0). A grid cut right after the entry a driver chooses, the rest a 0.0 followed by
// values that are not in use, makes that entry the last one in use: every driver must choose it
// again, with the same results.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "kelvora/routines.h"
#include "support/cv_data.h"
#include "support/fake_r_rng.h"

namespace {

constexpr int kSubjects = 24, kFolds = 4, kDepth = 5, kNcand = (1 << (kDepth - 1)) - 1;
constexpr double kSentinel = 123.5;

using Grid = std::vector<double>;

// The grid of the tree grown on all rows with alpha 1 at kDepth, by the single-tree or the
// three-trees routines.
Grid grid_of(const cvdata::Data& d, bool single) {
  const double weight = 0.5, alpha = 1.0, gamma = -1.0;
  const int D = kDepth, minchild = cvdata::kMinChild, minnode = cvdata::kMinNode,
            ncol = cvdata::kNcol, T = cvdata::kT, cvmode = 1, nnodes = (1 << kDepth) - 1;
  std::vector<int> nodemat(static_cast<std::size_t>(d.n) * D);
  std::vector<double> splitstat(nnodes), treemat(nnodes * 10);
  Grid grid(kNcand);
  int rootonly = 0;
  (single ? treegrowth_ : threetreestreegrowth_)(
      &weight, &D, &minchild, &minnode, &alpha, &d.n, &ncol, &T, d.mat.data(),
      cvdata::kVartype.data(), d.betatab1.data(), d.betatab2.data(), nullptr, nullptr,
      nodemat.data(), splitstat.data(), &rootonly, treemat.data());
  (single ? cvtreepruning_ : threetreescvtreepruning_)(
      &rootonly, &d.n, &alpha, &gamma, &cvmode, &D, nodemat.data(), splitstat.data(), grid.data());
  return grid;
}

// The grid's entries up to the one holding `chosen`, then 0.0, then values after the end.
Grid cut_after(const Grid& grid, double chosen, int* index) {
  int c = 0;
  while (c < kNcand && grid[c] != chosen) ++c;
  *index = c;
  Grid out = grid;
  for (int k = c + 1; k < kNcand; ++k) out[k] = k == c + 1 ? 0.0 : 0.25 * k;
  return out;
}

bool same_bits(const std::vector<double>& x, const std::vector<double>& y) {
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

struct Inputs {
  cvdata::Data d[3] = {cvdata::make(kSubjects, 0.0), cvdata::make(kSubjects, 1.0),
                       cvdata::make(kSubjects, 2.0)};
  const int D = kDepth, K = kFolds, T = cvdata::kT, ncol = cvdata::kNcol, tune = 1,
            minchild = cvdata::kMinChild, minnode = cvdata::kMinNode;
  const double weight = 0.5, alpha = 1.0, gamma = -1.0;
  const std::vector<double> deviates = cvdata::round_robin(kSubjects, kFolds, 3);
};

TEST(GridInUse, EveryDriverChoosesTheLastEntryInUseAgain) {
  const Inputs s;
  const cvdata::Data& d = s.d[0];
  int deepest = 0;  // the largest chosen index: the check is only as strong as it is

  // Single tree: bestgamma and the mean R-squared at the chosen entry.
  auto single = [&](const Grid& grid) {
    std::vector<double> out = {kSentinel, kSentinel};
    fake_r_rng::script(s.deviates);
    crossvalidation_(&s.gamma, &s.alpha, &s.tune, d.mat.data(), &d.n, &s.ncol, &s.K, &s.T, &s.D,
                     d.betatab1.data(), d.betatab2.data(), nullptr, nullptr, &s.minchild,
                     &s.minnode, &s.weight, cvdata::kVartype.data(), grid.data(), &out[0], &out[1],
                     nullptr);
    return out;
  };
  {
    SCOPED_TRACE("crossvalidation");
    const Grid grid = grid_of(d, true);
    const std::vector<double> whole = single(grid);
    int c = 0;
    const Grid cut = cut_after(grid, whole[0], &c);
    ASSERT_LT(c, kNcand);
    deepest = std::max(deepest, c);
    EXPECT_TRUE(same_bits(single(cut), whole));
  }

  // Bootstrap design: bestgamma (the drawn folds do not depend on the grid).
  auto boot = [&](const Grid& grid) {
    double best = kSentinel;
    std::vector<int> folds(d.n);
    fake_r_rng::script(s.deviates);
    threetreesbootcrossvaridation_(
        &s.gamma, &s.alpha, &s.tune, d.mat.data(), &d.n, &s.ncol, &s.K, &s.T, &s.D,
        d.betatab1.data(), d.betatab2.data(), nullptr, nullptr, &s.minchild, &s.minnode, &s.weight,
        cvdata::kVartype.data(), grid.data(), &best, folds.data(), nullptr);
    return best;
  };
  {
    SCOPED_TRACE("threetreesbootcrossvaridation");
    const Grid grid = grid_of(d, false);
    const double whole = boot(grid);
    int c = 0;
    const Grid cut = cut_after(grid, whole, &c);
    ASSERT_LT(c, kNcand);
    deepest = std::max(deepest, c);
    EXPECT_EQ(boot(cut), whole);
  }

  // Three trees, each with its own grid, on the caller's folds: the three bestgamma values and
  // the four mean R-squared values of the second pass.
  std::vector<int> userfolds(d.n);
  for (int i = 0; i < d.n; ++i) userfolds[i] = (i / cvdata::kT) % kFolds + 1;
  auto three = [&](const std::array<Grid, 3>& g) {
    std::vector<double> out(7, kSentinel);
    fake_r_rng::script({});
    threetreesthreetreecv_(&s.gamma, &s.alpha, &s.tune, s.d[0].mat.data(), s.d[1].mat.data(),
                           s.d[2].mat.data(), &d.n, &s.ncol, &s.K, &s.T, &s.D, d.betatab1.data(),
                           d.betatab2.data(), nullptr, nullptr, &s.minchild, &s.minnode, &s.weight,
                           cvdata::kVartype.data(), g[0].data(), g[1].data(), g[2].data(), &out[0],
                           &out[1], &out[2], &out[3], &out[4], &out[5], &out[6], userfolds.data(),
                           userfolds.data(), userfolds.data(), nullptr);
    return out;
  };
  {
    SCOPED_TRACE("threetreesthreetreecv");
    const std::array<Grid, 3> grids = {grid_of(s.d[0], false), grid_of(s.d[1], false),
                                       grid_of(s.d[2], false)};
    const std::vector<double> whole = three(grids);
    std::array<Grid, 3> cut;
    for (int k = 0; k < 3; ++k) {
      int c = 0;
      cut[k] = cut_after(grids[k], whole[k], &c);
      ASSERT_LT(c, kNcand);
      deepest = std::max(deepest, c);
    }
    EXPECT_TRUE(same_bits(three(cut), whole));
  }
  EXPECT_GE(deepest, 2);
}

}  // namespace
