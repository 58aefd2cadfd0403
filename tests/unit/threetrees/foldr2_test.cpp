// Fold R-squared of three trees and their average on a hand-made fold: every tree predicts every
// pooled row from its own training rows, a row stopped at an internal node is predicted 0.0, an
// empty or constant block gives NaN or -Inf for its own tree only, and a time index outside
// 1..ntime neither reads past the node means nor counts in them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

extern "C" void threetreesttbootpredict_(const int*, const double*, const double*, const double*,
                                         const int*, const int*, const int*, const int*, const int*,
                                         const int*, const double*, const double*, const double*,
                                         const double*, const int*, const int*, const int*,
                                         const int*, const int*, const int*, const int*, const int*,
                                         const int*, const int*, double*, double*, double*,
                                         double*);

namespace {

constexpr int kT = 2, kD = 3, kNcol = 4;
using Path = std::array<int, kD>;

struct TrainRow {
  double y;
  double t;
  Path path;
};

struct TestRow {
  double y;
  double t;
  std::array<Path, 3> paths;  // in trees 1, 2, 3
};

// Tree 1: root -> 2, 3; 3 -> 6, 7. Means: node 2 (2, 5), node 6 (10, 12), node 7 (20, 22).
const std::vector<TrainRow> kTrain1 = {{1, 1, {1, 2, 0}},  {3, 1, {1, 2, 0}},  {5, 2, {1, 2, 0}},
                                       {10, 1, {1, 3, 6}}, {12, 2, {1, 3, 6}}, {20, 1, {1, 3, 7}},
                                       {22, 2, {1, 3, 7}}};
// Tree 2: root only. Means (3, 7).
const std::vector<TrainRow> kTrain2 = {
    {2, 1, {1, 0, 0}}, {4, 1, {1, 0, 0}}, {6, 2, {1, 0, 0}}, {8, 2, {1, 0, 0}}};
// Tree 3: root -> 2, 3. Means: node 2 (0, 1), node 3 (30, 40).
const std::vector<TrainRow> kTrain3 = {
    {0, 1, {1, 2, 0}}, {1, 2, {1, 2, 0}}, {30, 1, {1, 3, 0}}, {40, 2, {1, 3, 0}}};

constexpr Path kRoot = {1, 0, 0};

// Held-out rows of data sets 1, 2, 3; the comment gives each tree's prediction.
const std::vector<TestRow> kBlock1 = {
    {2, 1, {{{1, 2, 0}, kRoot, {1, 2, 0}}}},  // 2, 3, 0
    {8, 2, {{{1, 2, 0}, kRoot, {1, 3, 0}}}},  // 5, 7, 40
};
const std::vector<TestRow> kBlock2 = {
    {3, 1, {{{1, 3, 6}, kRoot, {1, 2, 0}}}},  // 10, 3, 0
    {9, 2, {{{1, 3, 7}, kRoot, {1, 2, 0}}}},  // 22, 7, 1
};
const std::vector<TestRow> kBlock3 = {
    {0, 1, {{{1, 3, 0}, kRoot, {1, 2, 0}}}},   // tree 1 stopped at internal node 3: 0.0; 3, 0
    {30, 1, {{{1, 3, 7}, kRoot, {1, 3, 0}}}},  // 20, 3, 30
};

struct Fold {
  std::vector<double> train[3], test[3], pooled;
  std::vector<int> nodemat[3], testnodemat[3];
  int ntrain[3], ntest[3], mall;
};

std::vector<double> data_of(const std::vector<double>& y, const std::vector<double>& t) {
  const std::size_t m = y.size();
  std::vector<double> d(m * kNcol, 0.0);
  for (std::size_t i = 0; i < m; ++i) {
    d[i] = y[i];
    d[i + m] = static_cast<double>(i + 1);
    d[i + 2 * m] = t[i] + 0.5;  // time indices are truncated
  }
  return d;
}

Fold make_fold(const std::array<std::vector<TrainRow>, 3>& train,
               const std::array<std::vector<TestRow>, 3>& blocks) {
  Fold f;
  std::vector<double> py, pt;
  for (int k = 0; k < 3; ++k) {
    std::vector<double> y, t;
    f.ntrain[k] = static_cast<int>(train[k].size());
    f.nodemat[k].assign(train[k].size() * kD, 0);
    for (std::size_t i = 0; i < train[k].size(); ++i) {
      y.push_back(train[k][i].y);
      t.push_back(train[k][i].t);
      for (int L = 0; L < kD; ++L) f.nodemat[k][i + L * train[k].size()] = train[k][i].path[L];
    }
    f.train[k] = data_of(y, t);
    y.clear();
    t.clear();
    for (const TestRow& r : blocks[k]) {
      y.push_back(r.y);
      t.push_back(r.t);
    }
    f.test[k] = data_of(y, t);
    f.ntest[k] = static_cast<int>(blocks[k].size());
    py.insert(py.end(), y.begin(), y.end());
    pt.insert(pt.end(), t.begin(), t.end());
  }
  f.pooled = data_of(py, pt);
  f.mall = static_cast<int>(py.size());
  for (int k = 0; k < 3; ++k) {
    f.testnodemat[k].assign(static_cast<std::size_t>(f.mall) * kD, 0);
    int i = 0;
    for (const auto& block : blocks) {
      for (const TestRow& r : block) {
        for (int L = 0; L < kD; ++L) f.testnodemat[k][i + L * f.mall] = r.paths[k][L];
        ++i;
      }
    }
  }
  return f;
}

std::array<double, 4> r2_of(const Fold& f, int fold = 1, int maxdepth = kD, int ntime = kT) {
  std::array<double, 4> r2 = {-99.0, -99.0, -99.0, -99.0};
  const int ncol = kNcol;
  threetreesttbootpredict_(
      &fold, f.train[0].data(), f.train[1].data(), f.train[2].data(), &f.ntrain[0], &f.ntrain[1],
      &f.ntrain[2], f.nodemat[0].data(), f.nodemat[1].data(), f.nodemat[2].data(), f.test[0].data(),
      f.test[1].data(), f.test[2].data(), f.pooled.data(), &f.ntest[0], &f.ntest[1], &f.ntest[2],
      &f.mall, &ncol, &ntime, f.testnodemat[0].data(), f.testnodemat[1].data(),
      f.testnodemat[2].data(), &maxdepth, &r2[0], &r2[1], &r2[2], &r2[3]);
  return r2;
}

// R-squared of responses y predicted by p, taken around y's own mean.
double r2_by_hand(const std::vector<double>& y, const std::vector<double>& p) {
  double ybar = 0.0, sse = 0.0, sst = 0.0;
  for (double v : y) ybar += v / static_cast<double>(y.size());
  for (std::size_t i = 0; i < y.size(); ++i) {
    sse += (y[i] - p[i]) * (y[i] - p[i]);
    sst += (y[i] - ybar) * (y[i] - ybar);
  }
  return 1.0 - sse / sst;
}

const std::vector<double> kY = {2, 8, 3, 9, 0, 30};
// Each tree's predictions of the six pooled rows, as the comments above give them.
const std::vector<double> kP1 = {2, 5, 10, 22, 0, 20}, kP2 = {3, 7, 3, 7, 3, 3},
                          kP3 = {0, 40, 0, 1, 0, 30};

std::vector<double> average(const std::vector<std::size_t>& rows) {
  std::vector<double> a;
  for (std::size_t i : rows) a.push_back((kP1[i] + kP2[i] + kP3[i]) / 3.0);
  return a;
}

TEST(ThreeTreeFoldR2, EachTreeOnItsOwnBlockAndTheAverageOnAllPooledRows) {
  const Fold f = make_fold({kTrain1, kTrain2, kTrain3}, {kBlock1, kBlock2, kBlock3});
  const std::array<double, 4> r2 = r2_of(f);
  EXPECT_EQ(r2[0], 1.0 - 9.0 / 18.0);  // errors 0, 3 around ybar 5
  EXPECT_EQ(r2[1], 1.0 - 4.0 / 18.0);  // errors 0, 2 around ybar 6
  EXPECT_EQ(r2[2], 1.0);               // both rows predicted exactly
  // Every tree's prediction of every pooled row enters the average, tree 1's 0.0 for the row
  // that stopped at its internal node included.
  EXPECT_DOUBLE_EQ(r2[3], r2_by_hand(kY, average({0, 1, 2, 3, 4, 5})));
  EXPECT_EQ(r2_of(f, 7), r2);  // the fold number changes nothing
}

TEST(ThreeTreeFoldR2, EmptyBlockGivesNaNForItsTreeOnly) {
  const Fold f = make_fold({kTrain1, kTrain2, kTrain3}, {kBlock1, {}, kBlock3});
  const std::array<double, 4> r2 = r2_of(f);
  EXPECT_EQ(r2[0], 1.0 - 9.0 / 18.0);
  EXPECT_TRUE(std::isnan(r2[1]));
  EXPECT_EQ(r2[2], 1.0);
  EXPECT_DOUBLE_EQ(r2[3], r2_by_hand({2, 8, 0, 30}, average({0, 1, 4, 5})));
}

TEST(ThreeTreeFoldR2, ConstantBlockGivesMinusInfinityOrNaN) {
  // Block 2: both rows 3 at time 1, predicted 3 by tree 2: 0/0. Block 3: both rows 5, predicted
  // 0 and 30 by tree 3: an error over no spread.
  const std::vector<TestRow> b2 = {{3, 1, {{kRoot, kRoot, kRoot}}},
                                   {3, 1, {{kRoot, kRoot, kRoot}}}};
  const std::vector<TestRow> b3 = {{5, 1, {{kRoot, kRoot, {1, 2, 0}}}},
                                   {5, 1, {{kRoot, kRoot, {1, 3, 0}}}}};
  const std::array<double, 4> r2 = r2_of(make_fold({kTrain1, kTrain2, kTrain3}, {kBlock1, b2, b3}));
  EXPECT_EQ(r2[0], 1.0 - 9.0 / 18.0);
  EXPECT_TRUE(std::isnan(r2[1]));
  EXPECT_EQ(r2[2], -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isfinite(r2[3]));
}

TEST(ThreeTreeFoldR2, TimeIndexOutsideTheTableIsNeitherReadNorCounted) {
  const std::array<double, 4> base =
      r2_of(make_fold({kTrain1, kTrain2, kTrain3}, {kBlock1, kBlock2, kBlock3}));
  // Training rows at time 0 and 3 (ntime 2) add nothing to their nodes' means.
  std::vector<TrainRow> t1 = kTrain1, t2 = kTrain2;
  t1.push_back({1e6, 3, {1, 2, 0}});
  t2.push_back({-1e6, 0, {1, 0, 0}});
  EXPECT_EQ(r2_of(make_fold({t1, t2, kTrain3}, {kBlock1, kBlock2, kBlock3})), base);
  // A held-out row at time 3 is predicted NaN by every tree: its block and the average are NaN.
  std::vector<TestRow> b2 = kBlock2;
  b2[1].t = 3;
  const std::array<double, 4> r2 =
      r2_of(make_fold({kTrain1, kTrain2, kTrain3}, {kBlock1, b2, kBlock3}));
  EXPECT_EQ(r2[0], base[0]);
  EXPECT_TRUE(std::isnan(r2[1]));
  EXPECT_EQ(r2[2], base[2]);
  EXPECT_TRUE(std::isnan(r2[3]));
}

TEST(ThreeTreeFoldR2, UnusableDepthOrBlockCountWritesNothing) {
  Fold f = make_fold({kTrain1, kTrain2, kTrain3}, {kBlock1, kBlock2, kBlock3});
  const std::array<double, 4> untouched = {-99.0, -99.0, -99.0, -99.0};
  EXPECT_EQ(r2_of(f, 1, 0), untouched);
  EXPECT_EQ(r2_of(f, 1, 32), untouched);
  f.mall = 7;  // not the blocks' 6 rows
  EXPECT_EQ(r2_of(f), untouched);
}

}  // namespace
