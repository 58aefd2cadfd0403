// Test loss and predictive R-squared of a fold tree on a hand-made fold: which held-out rows are
// charged (terminal nodes with training rows at every time index) and which only enter the
// R-squared's total sum of squares.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

extern "C" {
using FoldScore = void(const double*, const int*, const int*, const double*, const int*,
                       const int*, const int*, const int*, const int*, double*);
FoldScore cvlosspredict_, threetreesttcvlosspredict_, threetreesbootcvlosspredict_, r2cv_,
    threetreesttr2cv_;
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kT = 2;

struct Row {
  double y;
  int t;
  std::vector<int> path;  // node at levels 1, 2, 3
};

// Root split into 2 and 3, node 3 split into 6 and 7. Node 2 has means (2, 5) at times 1, 2;
// node 6 has training rows at time 1 only; node 7 has means (20, 23).
const std::vector<Row> kTrain = {
    {1, 1, {1, 2, 0}},  {3, 1, {1, 2, 0}},  {5, 2, {1, 2, 0}},  {10, 1, {1, 3, 6}},
    {12, 1, {1, 3, 6}}, {20, 1, {1, 3, 7}}, {22, 2, {1, 3, 7}}, {24, 2, {1, 3, 7}}};

struct Fold {
  std::vector<double> data;
  std::vector<int> nodemat;
  int n;
};

// Data layout rows (response, id, time, one covariate) and the node matrix with `depth`
// columns (columns past 3 all zero).
Fold fold_of(const std::vector<Row>& rows, int depth) {
  Fold f{{}, {}, static_cast<int>(rows.size())};
  f.data.assign(rows.size() * 4, 0.0);
  f.nodemat.assign(rows.size() * depth, 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    f.data[i] = rows[i].y;
    f.data[i + rows.size()] = static_cast<double>(i + 1);
    f.data[i + 2 * rows.size()] = rows[i].t + 0.75;  // the time index is truncated
    for (int L = 0; L < 3; ++L) f.nodemat[i + L * rows.size()] = rows[i].path[L];
  }
  return f;
}

double score(FoldScore* fn, const std::vector<Row>& test, int depth, int ntime = kT) {
  const Fold tr = fold_of(kTrain, depth), te = fold_of(test, depth);
  const int ncol = 4;
  double out = -99.0;
  fn(tr.data.data(), &tr.n, tr.nodemat.data(), te.data.data(), &ncol, &ntime,
     te.nodemat.data(), &te.n, &depth, &out);
  return out;
}

double sst(const std::vector<Row>& test) {
  double sum = 0.0, s = 0.0;
  for (const Row& r : test) sum += r.y;
  const double ybar = sum / static_cast<double>(test.size());
  for (const Row& r : test) s += (r.y - ybar) * (r.y - ybar);
  return s;
}

const Row kNode2T1 = {4, 1, {1, 2, 0}};   // error 2
const Row kNode2T2 = {6, 2, {1, 2, 0}};   // error 1
const Row kNode6 = {11, 1, {1, 3, 6}};    // node lacks time 2: not charged
const Row kStopped = {30, 2, {1, 3, 0}};  // ended at internal node 3: not charged
const Row kNode7T2 = {25, 2, {1, 3, 7}};  // error 2
const Row kNode7T1 = {19, 1, {1, 3, 7}};  // error 1

struct Case {
  const char* what;
  std::vector<Row> test;
  double loss;
  double r2;  // NaN: expect NaN
};

const std::vector<Case> kCases = {
    {"charged and uncharged rows",
     {kNode2T1, kNode2T2, kNode6, kStopped, kNode7T2, kNode7T1},
     10.0, 1.0 - 10.0 / sst({kNode2T1, kNode2T2, kNode6, kStopped, kNode7T2, kNode7T1})},
    {"no held-out rows", {}, 0.0, kNaN},
    // Held-out rows that no node can charge measure nothing: not a perfect fit.
    {"none charged", {kNode6, kStopped}, 0.0, kNaN},
    {"equal responses, errors left", {kNode2T1, {4, 2, {1, 2, 0}}}, 5.0,
     -std::numeric_limits<double>::infinity()},
};

TEST(FoldLoss, ChargesOnlyCompleteTerminalNodes) {
  const std::vector<std::pair<std::string, FoldScore*>> losses = {
      {"cvlosspredict", cvlosspredict_},
      {"threetreesttcvlosspredict", threetreesttcvlosspredict_},
      {"threetreesbootcvlosspredict", threetreesbootcvlosspredict_}};
  const std::vector<std::pair<std::string, FoldScore*>> r2s = {
      {"r2cv", r2cv_}, {"threetreesttr2cv", threetreesttr2cv_}};
  for (const Case& c : kCases) {
    // A fourth, all-zero column (as pruning leaves) changes nothing.
    for (int depth : {3, 4}) {
      SCOPED_TRACE(testing::Message() << c.what << ", depth " << depth);
      for (const auto& [name, fn] : losses) {
        SCOPED_TRACE(name);
        EXPECT_EQ(score(fn, c.test, depth), c.loss);
      }
      for (const auto& [name, fn] : r2s) {
        SCOPED_TRACE(name);
        const double r2 = score(fn, c.test, depth);
        if (std::isnan(c.r2)) EXPECT_TRUE(std::isnan(r2)) << r2;
        else EXPECT_EQ(r2, c.r2);
      }
    }
  }
}

// With more time indices than the training rows hold, no node holds rows at every one of them:
// nothing is charged. The tables follow the times that occur, so a huge ntime costs nothing.
TEST(FoldLoss, TimeIndicesBeyondTheTrainingRowsChargeNothing) {
  const std::vector<Row> test = {kNode2T1, kNode2T2, kNode7T2, kNode7T1, {7, 3, {1, 2, 0}}};
  for (int ntime : {3, 100000000}) {
    EXPECT_EQ(score(cvlosspredict_, test, 3, ntime), 0.0) << ntime;
    EXPECT_TRUE(std::isnan(score(r2cv_, test, 3, ntime))) << ntime;
  }
}

}  // namespace
