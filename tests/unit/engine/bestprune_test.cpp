// Best pruning of a fold tree: its own weakest-link sequence scored subtree by subtree, each grid
// value mapped onto the subtree left after the links strictly below it, the unrecorded last step
// of a full tree, and a tree too shallow to prune.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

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

}  // namespace
