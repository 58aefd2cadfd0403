// Fold growth of every family: the tree comes from the training rows alone (the same tree as the
// family's own growth gives, unchanged by any held-out rows), held-out rows of ordered splits go
// by the cut value, and a category unseen in the node (or a NaN) stops the row there.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

extern "C" {
void treegrowth_(const double*, const int*, const int*, const int*, const double*, const int*,
                 const int*, const int*, const double*, const int*, const double*, const double*,
                 const double*, const double*, int*, double*, int*, double*);
void threetreestreegrowth_(const double*, const int*, const int*, const int*, const double*,
                           const int*, const int*, const int*, const double*, const int*,
                           const double*, const double*, const double*, const double*, int*,
                           double*, int*, double*);
#define KELVORA_FOLDGROWTH(name)                                                                \
  void name(const int*, const int*, const double*, const double*, int*, const double*,         \
            const int*, const int*, const int*, const double*, const int*, const int*,         \
            const int*, const double*, const int*, const double*, const double*, const void*,  \
            const void*, int*, double*, int*);
KELVORA_FOLDGROWTH(cvtreegrowth_)
KELVORA_FOLDGROWTH(threetreesttcvtreegrowth_)
KELVORA_FOLDGROWTH(threetreesbootcvtreegrowth_)
#undef KELVORA_FOLDGROWTH
}

namespace {

constexpr int kT = 3;  // time points per subject

// Balanced rows in the data layout: subject s gets covariates x(s) (one value per column),
// response y(s, t); built column by column at the end.
struct Data {
  int ncov;
  std::vector<std::vector<double>> rows;  // y, id, time, covariates
  void add_subject(int id, const std::vector<double>& x, double effect) {
    for (int t = 1; t <= kT; ++t) {
      std::vector<double> r = {t + effect * (0.5 + 0.5 * t) + 0.4 * std::sin(7.3 * id + 1.9 * t),
                               static_cast<double>(id), static_cast<double>(t)};
      r.insert(r.end(), x.begin(), x.end());
      rows.push_back(r);
    }
  }
  int n() const { return static_cast<int>(rows.size()); }
  int ncol() const { return 3 + ncov; }
  std::vector<double> matrix() const { return matrix_of(rows); }
  std::vector<double> matrix_of(const std::vector<std::vector<double>>& rs) const {
    std::vector<double> m(rs.size() * ncol());
    for (std::size_t i = 0; i < rs.size(); ++i) {
      for (int c = 0; c < ncol(); ++c) m[i + c * rs.size()] = rs[i][c];
    }
    return m;
  }
};

struct Tables {
  std::vector<double> b1, b2;
  explicit Tables(int nsubj) {
    for (int k = 1; k <= nsubj - 2; ++k) b1.push_back(std::beta(0.5, k / 2.0));
    for (int k = 1; k <= (kT - 1) * (nsubj - 2); ++k) b2.push_back(std::beta((kT - 1) / 2.0, k / 2.0));
  }
};

struct Settings {
  double weight = 0.5;
  int maxdepth = 4, minchild = 2, minnode = 4;
  double alpha = 0.05;
};

using GrowthFn = decltype(&treegrowth_);
using FoldGrowthFn = decltype(&cvtreegrowth_);

// A fold growth and the growth whose tree it must reproduce on the training rows.
struct Family {
  const char* name;
  FoldGrowthFn fold;
  GrowthFn whole;
};
const Family kFamilies[] = {
    {"single tree", &cvtreegrowth_, &treegrowth_},
    {"three trees", &threetreesttcvtreegrowth_,
     &threetreestreegrowth_},
    {"bootstrap", &threetreesbootcvtreegrowth_,
     &threetreestreegrowth_},
};

struct Tree {
  std::vector<int> nodemat, testnodemat;
  std::vector<double> splitstat, treemat;
  int rootonly = -1;
};

Tree grow(const Family& f, const Settings& s, const std::vector<double>& train, int ntrain, int ncol,
          const std::vector<int>& vartype, const Tables& tb) {
  Tree t;
  const int nnodes = (1 << s.maxdepth) - 1, rowmult = kT;
  t.nodemat.assign(static_cast<std::size_t>(ntrain) * s.maxdepth, -3);
  t.splitstat.assign(nnodes, -3.0);
  t.treemat.assign(static_cast<std::size_t>(nnodes) * 10, -3.0);
  f.whole(&s.weight, &s.maxdepth, &s.minchild, &s.minnode, &s.alpha, &ntrain, &ncol,
              &rowmult, train.data(), vartype.data(), tb.b1.data(), tb.b2.data(), nullptr,
              nullptr, t.nodemat.data(), t.splitstat.data(), &t.rootonly, t.treemat.data());
  return t;
}

Tree cvgrow(const Family& f, const Settings& s, const std::vector<double>& train, int ntrain,
            const std::vector<double>& test, int ntest, const std::vector<double>& whole, int n,
            int ncol, const std::vector<int>& vartype, const Tables& tb) {
  Tree t;
  const int nnodes = (1 << s.maxdepth) - 1, rowmult = kT;
  t.nodemat.assign(static_cast<std::size_t>(ntrain) * s.maxdepth, -3);
  t.testnodemat.assign(static_cast<std::size_t>(ntest) * s.maxdepth + 1, -3);  // + guard
  t.splitstat.assign(nnodes, -3.0);
  f.fold(&ntrain, &ntest, train.data(), test.data(), t.testnodemat.data(), &s.weight,
                &s.maxdepth, &s.minchild, &s.minnode, &s.alpha, &n, &ncol, &rowmult,
                whole.data(), vartype.data(), tb.b1.data(), tb.b2.data(), nullptr, nullptr,
                t.nodemat.data(), t.splitstat.data(), &t.rootonly);
  EXPECT_EQ(t.testnodemat.back(), -3);
  t.testnodemat.pop_back();
  return t;
}

// Entry (i, L) of an m-row node matrix, 1-based.
int at(const std::vector<int>& nm, int m, int i, int L) { return nm[(i - 1) + (L - 1) * m]; }

// Three subject-level covariates (ordered, nominal, ordered) with effects of the first two.
Data three_covariates(int nsubj, int first_id) {
  Data d{3, {}};
  for (int s = 0; s < nsubj; ++s) {
    const double x1 = (s * 7) % 11, x2 = 1 + (s * 5) % 3, x3 = (s * 3) % 8 + 0.5;
    d.add_subject(first_id + s, {x1, x2, x3}, 4.0 * (x1 >= 5) + 2.5 * (x2 == 2));
  }
  return d;
}

TEST(FoldGrowth, TreeComesFromTheTrainingRowsAlone) {
  for (const Family& f : kFamilies) {
  SCOPED_TRACE(f.name);
  const Data train = three_covariates(24, 1);
  // Held-out subjects whose covariates lie outside the training range, and whose responses
  // would favour other splits.
  Data test{3, {}};
  for (int s = 0; s < 6; ++s) test.add_subject(100 + s, {20.0 + s, 1.0 + s % 3, -4.0}, -30.0 * s);
  std::vector<std::vector<double>> all = train.rows;
  all.insert(all.end(), test.rows.begin(), test.rows.end());
  const std::vector<double> trainm = train.matrix(), testm = test.matrix(),
                            wholem = train.matrix_of(all);
  const std::vector<int> vartype = {1, 2, 1};
  const Tables tb(24);
  const int ncol = 6, ntrain = train.n(), ntest = test.n(), n = static_cast<int>(all.size());

  std::vector<Settings> settings(5);
  settings[1].weight = -1.0;
  settings[2].maxdepth = 2;
  settings[3].alpha = 1.0;
  settings[4].alpha = 1e-300;  // root refused
  for (const Settings& s : settings) {
    SCOPED_TRACE(testing::Message() << "weight " << s.weight << " depth " << s.maxdepth
                                    << " alpha " << s.alpha);
    const Tree ref = grow(f, s, trainm, ntrain, ncol, vartype, tb);
    const Tree alone = cvgrow(f, s, trainm, ntrain, testm, 0, trainm, ntrain, ncol, vartype, tb);
    const Tree routed = cvgrow(f, s, trainm, ntrain, testm, ntest, wholem, n, ncol, vartype, tb);
    for (const Tree* t : {&alone, &routed}) {
      EXPECT_EQ(t->nodemat, ref.nodemat);
      EXPECT_EQ(t->splitstat, ref.splitstat);
      EXPECT_EQ(t->rootonly, ref.rootonly);
    }
    int nsplit = 0;
    for (double v : ref.splitstat) nsplit += v > 0.0;
    if (s.alpha == 1e-300) {
      EXPECT_EQ(ref.rootonly, 1);
      for (int i = 1; i <= ntest; ++i) {
        for (int L = 1; L <= s.maxdepth; ++L) EXPECT_EQ(at(routed.testnodemat, ntest, i, L), L == 1);
      }
    } else {
      EXPECT_GE(nsplit, s.maxdepth == 2 ? 1 : 3);  // the fixture must really split
    }
  }
  }
}

// One ordered (or nominal) covariate at the root, depth 2: `values` per training subject, the
// effect on subjects whose value is in `high`; returns the held-out rows' level-2 nodes and the
// root's split number.
struct RootSplit {
  std::vector<int> test_child;
  int covcol = 0, splitno = 0;
};

RootSplit root_split(const Family& f, int vartype, const std::vector<double>& values, double high_from,
                     double high_only, const std::vector<double>& held) {
  Data train{1, {}}, test{1, {}};
  int id = 1;
  for (int rep = 0; rep < 4; ++rep) {
    for (double v : values) {
      const bool high = vartype == 1 ? v >= high_from : v == high_only;
      train.add_subject(id++, {v}, 6.0 * high);
    }
  }
  for (double v : held) test.add_subject(id++, {v}, 0.0);
  std::vector<std::vector<double>> all = train.rows;
  all.insert(all.end(), test.rows.begin(), test.rows.end());
  const std::vector<int> vt = {vartype};
  const int nsubj = static_cast<int>(values.size()) * 4;
  const Tables tb(nsubj);
  Settings s;
  s.maxdepth = 2;
  s.minchild = 1;
  const Tree ref = grow(f, s, train.matrix(), train.n(), 4, vt, tb);
  const Tree t = cvgrow(f, s, train.matrix(), train.n(), test.matrix(), test.n(),
                        train.matrix_of(all), static_cast<int>(all.size()), 4, vt, tb);
  RootSplit r;
  r.covcol = static_cast<int>(ref.treemat[3 * 3]);  // treemat row 1, columns 4 and 5
  r.splitno = static_cast<int>(ref.treemat[4 * 3]);
  for (int i = 1; i <= test.n(); ++i) {
    EXPECT_EQ(at(t.testnodemat, test.n(), i, 1), 1);
    if ((i - 1) % kT == 0) r.test_child.push_back(at(t.testnodemat, test.n(), i, 2));
    else EXPECT_EQ(at(t.testnodemat, test.n(), i, 2), r.test_child.back());
  }
  return r;
}

TEST(FoldGrowth, OrderedSplitRoutesHeldOutRowsByCutValue) {
  const double nan = std::nan("");
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.name);
    // Training values 1, 3, 5, 8 split after the second: the cut is 5, so 4.5 goes left, 5 and
    // the unseen 20 go right; a NaN is on neither side and stops at the root.
    RootSplit r = root_split(f, 1, {1, 3, 5, 8}, 5.0, 0.0, {4.5, 5.0, 20.0, 0.5, nan});
    ASSERT_EQ(r.covcol, 4);
    ASSERT_EQ(r.splitno, 2);
    EXPECT_EQ(r.test_child, (std::vector<int>{2, 3, 3, 2, 0}));
    // Training values 1, 2, 4, 7 split after the second: the cut is 4.
    r = root_split(f, 1, {1, 2, 4, 7}, 4.0, 0.0, {3.9, 4.0, 5.0, 100.0, -1.0});
    ASSERT_EQ(r.splitno, 2);
    EXPECT_EQ(r.test_child, (std::vector<int>{2, 3, 3, 3, 2}));
  }
}

TEST(FoldGrowth, UnseenCategoryStopsAtTheNode) {
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.name);
    // Categories 1, 2, 4 in training, 2 goes right (split number 1: bit 0 for the second
    // category). Category 3 occurs only among the held-out rows.
    const RootSplit r = root_split(f, 2, {1, 2, 4}, 0.0, 2.0, {3.0, 1.0, 2.0, 4.0});
    ASSERT_EQ(r.covcol, 4);
    ASSERT_EQ(r.splitno, 1);
    EXPECT_EQ(r.test_child, (std::vector<int>{0, 2, 3, 2}));
  }
}

}  // namespace
