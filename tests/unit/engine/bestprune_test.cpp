// Best pruning of a fold tree: its own weakest-link sequence scored subtree by subtree, each grid
// value mapped onto the subtree left after the links strictly below it, the unrecorded last step
// of a full tree, a tree too shallow to prune, and the drivers' tables of the grid entries in use
// choosing as tables of the whole grid do.
#include "engine/bestprune.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cvdriver.h"

extern "C" {
void cvbesttreepruning_(const int*, const int*, const int*, const int*, const int*,
                        const double*, const int*, const int*, const double*, const double*,
                        const double*, double*, double*);
void threetreesttcvbesttreepruning_(const int*, const int*, const int*, const int*, const int*,
                                    const double*, const int*, const int*, const double*,
                                    const double*, const double*, double*);
void threetreesbootcvbesttreepruning_(const int*, const int*, const int*, const int*,
                                      const int*, const double*, const int*, const int*,
                                      const double*, const double*, const double*, double*);
void cvlosspredict_(const double*, const int*, const int*, const double*, const int*, const int*,
                    const int*, const int*, const int*, double*);
void r2cv_(const double*, const int*, const int*, const double*, const int*, const int*,
           const int*, const int*, const int*, double*);
}

namespace {

// One time point; rows given as (response, path of nodes from the root).
struct Rows {
  std::vector<double> data;
  std::vector<int> nodemat;
  int n;
};

Rows rows_of(const std::vector<std::pair<double, std::vector<int>>>& rs, int depth) {
  Rows r{std::vector<double>(rs.size() * 4, 1.0), std::vector<int>(rs.size() * depth, 0),
         static_cast<int>(rs.size())};
  for (std::size_t i = 0; i < rs.size(); ++i) {
    r.data[i] = rs[i].first;
    for (std::size_t L = 0; L < rs[i].second.size(); ++L) r.nodemat[i + L * rs.size()] = rs[i].second[L];
  }
  return r;
}

struct Scores {
  double loss, r2;
};

Scores score(const Rows& train, const Rows& test, int depth) {
  const int ncol = 4, ntime = 1;
  Scores s{};
  cvlosspredict_(train.data.data(), &train.n, train.nodemat.data(), test.data.data(), &ncol,
                 &ntime, test.nodemat.data(), &test.n, &depth, &s.loss);
  r2cv_(train.data.data(), &train.n, train.nodemat.data(), test.data.data(), &ncol, &ntime,
        test.nodemat.data(), &test.n, &depth, &s.r2);
  return s;
}

struct Result {
  std::vector<double> loss, r2;
};

// Runs the single-tree member and checks that its two siblings give the same losses and that
// no input changes.
Result best(const Rows& train, const Rows& test, int depth, const std::vector<double>& stat,
            const double* grid) {
  const int ncand = (1 << (depth - 1)) - 1, ntime = 1, ncol = 4;
  const Rows tr0 = train, te0 = test;
  const std::vector<double> stat0 = stat;
  Result r{std::vector<double>(ncand, -9.0), std::vector<double>(ncand, -9.0)};
  cvbesttreepruning_(&train.n, &test.n, &depth, train.nodemat.data(), test.nodemat.data(),
                     stat.data(), &ntime, &ncol, train.data.data(), test.data.data(), grid,
                     r.loss.data(), r.r2.data());
  for (auto* f : {threetreesttcvbesttreepruning_, threetreesbootcvbesttreepruning_}) {
    std::vector<double> loss(ncand, -9.0);
    f(&train.n, &test.n, &depth, train.nodemat.data(), test.nodemat.data(), stat.data(), &ntime,
      &ncol, train.data.data(), test.data.data(), grid, loss.data());
    EXPECT_EQ(loss, r.loss);
  }
  EXPECT_EQ(train.nodemat, tr0.nodemat);
  EXPECT_EQ(test.nodemat, te0.nodemat);
  EXPECT_EQ(stat, stat0);
  return r;
}

// Nodes 1, 2, 3 split, with statistics making the fold's links 0.8 (node 2), 1.5 (node 3) and
// 2.0 (the root): the root's branch mean starts at 1.43 and rises to 1.75 after the first cut.
// Depth 4 leaves room for more grid values than steps.
constexpr int kDepth = 4;
const std::vector<double> kStat = {2.0, 0.8, 1.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const std::vector<std::pair<double, std::vector<int>>> kTrain = {
    {1, {1, 2, 4}},  {3, {1, 2, 4}},  {5, {1, 2, 5}},  {7, {1, 2, 5}},
    {10, {1, 3, 6}}, {12, {1, 3, 6}}, {20, {1, 3, 7}}, {24, {1, 3, 7}}};
const std::vector<std::pair<double, std::vector<int>>> kTest = {
    {2.5, {1, 2, 4}}, {8, {1, 2, 5}}, {9, {1, 3, 6}}, {25, {1, 3, 7}}};

// Paths cut at node 2, then also at node 3, then at the root.
std::vector<std::pair<double, std::vector<int>>> cut(
    std::vector<std::pair<double, std::vector<int>>> rs, int steps) {
  for (auto& [y, path] : rs) {
    if (steps >= 1 && path[1] == 2) path.resize(2);
    if (steps >= 2 && path[1] == 3) path.resize(2);
    if (steps >= 3) path.resize(1);
  }
  return rs;
}

TEST(BestPruning, MapsTheGridOntoTheFoldSequence) {
  const Rows train = rows_of(kTrain, kDepth), test = rows_of(kTest, kDepth);
  // Scores of the subtrees after 0..3 steps, from the cut trees written by hand.
  std::vector<Scores> seq;
  for (int k = 0; k <= 3; ++k) {
    seq.push_back(score(rows_of(cut(kTrain, k), kDepth), rows_of(cut(kTest, k), kDepth), kDepth));
  }
  ASSERT_EQ(seq[0].loss, 17.25);  // the fixture: four distinct losses
  ASSERT_EQ(seq[1].loss, 31.25);
  ASSERT_EQ(seq[2].loss, 146.75);
  ASSERT_EQ(seq[3].loss, 284.25);

  struct Case {
    const char* what;
    std::vector<double> grid;
    std::vector<int> subtree;  // steps of the subtree expected per grid entry; -1: entry 0
  };
  const std::vector<Case> cases = {
      {"grid values between links; the value equal to a link keeps it",
       {0, 1.0, 1.5, 3.0, 0, 0, 0}, {0, 1, 1, 3, -1, -1, -1}},
      {"each link at and just above its value",
       {0, 0.5, 0.8, 0.9, 1.6, 2.0, 2.5}, {0, 0, 0, 1, 2, 2, 3}},
      {"the first zero ends the grid", {0, 1.0, 0, 3.0, 3.0, 3.0, 3.0}, {0, 1, -1, -1, -1, -1, -1}},
      {"a grid without steps", {0, 0, 0, 0, 0, 0, 0}, {0, -1, -1, -1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = best(train, test, kDepth, kStat, c.grid.data());
    for (std::size_t i = 0; i < c.grid.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "grid entry " << i + 1);
      const int k = c.subtree[i];
      EXPECT_EQ(r.loss[i], k < 0 ? 0.0 : seq[k].loss);
      EXPECT_EQ(r.r2[i], k < 0 ? 0.0 : seq[k].r2);
    }
  }
}

TEST(BestPruning, FullTreeKeepsItsLastRecordedSubtree) {
  // Depth 3, every internal node present (statistics 5, 2, 3): links 2 and 3 are recorded, the
  // root's step would be the third and is not, so a grid value above every link still scores
  // the root with its two children.
  const int depth = 3;
  const std::vector<double> stat = {5, 2, 3, 0, 0, 0, 0};
  const auto tr = cut(kTrain, 0), te = cut(kTest, 0);
  const Rows train = rows_of(tr, depth), test = rows_of(te, depth);
  const std::vector<double> grid = {0, 2.5, 10.0};
  const Result r = best(train, test, depth, stat, grid.data());
  const Scores two = score(rows_of(cut(kTrain, 2), depth), rows_of(cut(kTest, 2), depth), depth);
  const Scores root = score(rows_of(cut(kTrain, 3), depth), rows_of(cut(kTest, 3), depth), depth);
  const Scores one = score(rows_of(cut(kTrain, 1), depth), rows_of(cut(kTest, 1), depth), depth);
  EXPECT_EQ(r.loss, (std::vector<double>{17.25, one.loss, two.loss}));
  EXPECT_NE(r.loss[2], root.loss);
}

TEST(BestPruning, ShallowAndUnsplitFoldTrees) {
  // Depth 2: one candidate, the unpruned tree; the grid is never read.
  {
    const std::vector<std::pair<double, std::vector<int>>> tr = {
        {1, {1, 2}}, {3, {1, 2}}, {10, {1, 3}}, {14, {1, 3}}};
    const std::vector<std::pair<double, std::vector<int>>> te = {{4, {1, 2}}, {11, {1, 3}}};
    const Rows train = rows_of(tr, 2), test = rows_of(te, 2);
    const Result r = best(train, test, 2, {4.0, 0, 0}, nullptr);
    EXPECT_EQ(r.loss, (std::vector<double>{4.0 + 1.0}));
  }
  // A fold tree whose root was not split scores its root at every grid value up to the end.
  {
    const auto tr = cut(kTrain, 3), te = cut(kTest, 3);
    const Rows train = rows_of(tr, kDepth), test = rows_of(te, kDepth);
    const std::vector<double> grid = {0, 1.0, 2.0, 3.0, 0, 0, 0};
    const Result r = best(train, test, kDepth, std::vector<double>(15, 0.0), grid.data());
    EXPECT_EQ(r.loss, (std::vector<double>{284.25, 284.25, 284.25, 284.25, 0, 0, 0}));
  }
}

TEST(BestPruning, TablesOfTheGridInUseChooseAsWholeGridTables) {
  constexpr int ncand = (1 << (kDepth - 1)) - 1;
  // Three folds: the fixture's tree on held-out rows that its first pruning step fits exactly
  // (twice) and on the fixture's held-out rows, then a tree without a split. Summed over them the
  // subtree after one step scores best, then the unpruned tree.
  auto fitted = kTest;
  const double step_one[] = {4, 4, 11, 22};
  for (std::size_t i = 0; i < fitted.size(); ++i) fitted[i].first = step_one[i];
  struct Fold {
    Rows train, test;
    std::vector<double> stat;
  };
  const std::vector<Fold> folds = {{rows_of(kTrain, kDepth), rows_of(fitted, kDepth), kStat},
                                   {rows_of(kTrain, kDepth), rows_of(fitted, kDepth), kStat},
                                   {rows_of(kTrain, kDepth), rows_of(kTest, kDepth), kStat},
                                   {rows_of(cut(kTrain, 3), kDepth), rows_of(cut(kTest, 3), kDepth),
                                    std::vector<double>(15, 0.0)}};
  struct Case {
    const char* what;
    std::vector<double> grid;
    std::int64_t in_use, chosen;  // 0-based
  };
  const std::vector<Case> cases = {
      {"two values for the best subtree: the first", {0, 1.0, 1.5, 3.0, 0, 0, 0}, 4, 1},
      {"the best subtree at the last value in use", {0, 0.5, 1.0, 0, 1.2, 9.0, 0.7}, 3, 2},
      {"every entry in use", {0, 0.3, 0.5, 0.8, 1.6, 2.0, 2.5}, 7, 0},
      {"only the unpruned tree", {0, 0, 1.0, 1.6, 0, 0, 0}, 1, 0},
      {"a NaN is a value in use", {0, 0.5, NAN, 1.0, 0, 0, 0}, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int64_t in_use = kelvora::grid_in_use(c.grid.data(), ncand);
    EXPECT_EQ(in_use, c.in_use);
    for (const bool with_r2 : {false, true}) {
      const int K = static_cast<int>(folds.size());
      kelvora::GridLosses whole(K, ncand, with_r2), need(K, in_use, with_r2);
      for (int j = 0; j < K; ++j) {
        const Fold& f = folds[j];
        std::vector<double> loss(ncand, -9.0), r2(ncand, -9.0), part(in_use, -9.0),
            partr2(in_use, -9.0);
        kelvora::best_pruning(f.train.n, f.test.n, kDepth, f.train.nodemat.data(),
                              f.test.nodemat.data(), f.stat.data(), 1, f.train.data.data(),
                              f.test.data.data(), c.grid.data(), loss.data(), r2.data());
        kelvora::best_pruning(f.train.n, f.test.n, kDepth, f.train.nodemat.data(),
                              f.test.nodemat.data(), f.stat.data(), 1, f.train.data.data(),
                              f.test.data.data(), c.grid.data(), part.data(),
                              with_r2 ? partr2.data() : nullptr, in_use);
        // The entries not in use score nothing in any fold, which is why they are never chosen.
        for (std::int64_t k = in_use; k < ncand; ++k) EXPECT_EQ(loss[k], 0.0);
        EXPECT_EQ(0, std::memcmp(part.data(), loss.data(), in_use * sizeof(double)));
        whole.set_fold(j + 1, loss.data(), r2.data());
        need.set_fold(j + 1, part.data(), partr2.data());
      }
      double r2_whole = -5.0, r2_need = -5.0;
      EXPECT_EQ(whole.choose(12.0, &r2_whole), c.chosen);
      EXPECT_EQ(need.choose(12.0, &r2_need), c.chosen);
      EXPECT_EQ(0, std::memcmp(&r2_need, &r2_whole, sizeof(double)));
      if (with_r2) {
        EXPECT_GT(r2_need, 0.0);
      }
    }
  }
}

}  // namespace
