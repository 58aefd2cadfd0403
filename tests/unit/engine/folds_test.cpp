// Fold drawing and the fold split: sizes, one deviate per proposal with full folds drawn again,
// rows that belong to no subject, the copy mode of the three-trees drawer, and data order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fake_r_rng.h"

extern "C" {
void cvdata_(const double*, const int*, const int*, const int*, const int*, int*, int*,
             const void*);
void threetreesbootcvdata_(const double*, const int*, const int*, const int*, const int*, int*,
                           int*, const void*);
void threetreesttcvdata_(const double*, const int*, const int*, const int*, const int*,
                         const int*, int*, int*, const int*, const void*);
void cvdatachoice_(const double*, const int*, const int*, const int*, const int*, const int*,
                   const int*, const int*, double*, double*);
void threetreesttcvdatachoice_(const double*, const int*, const int*, const int*, const int*,
                               const int*, const int*, const int*, double*, double*);
void threetreesbootcvdatachoice_(const double*, const int*, const int*, const int*, const int*,
                                 const int*, const int*, const int*, double*, double*);
}

namespace {

constexpr int kUntouched = -7;

using Drawer = std::function<void(int n, int nfold, int ntime, int* foldvec, int* foldsizes)>;

const std::vector<std::pair<std::string, Drawer>> kDrawers = {
    {"cvdata",
     [](int n, int k, int t, int* fv, int* fs) {
       cvdata_(nullptr, &n, nullptr, &k, &t, fv, fs, nullptr);
     }},
    {"threetreesbootcvdata",
     [](int n, int k, int t, int* fv, int* fs) {
       threetreesbootcvdata_(nullptr, &n, nullptr, &k, &t, fv, fs, nullptr);
     }},
    {"threetreesttcvdata cvmode 0",
     [](int n, int k, int t, int* fv, int* fs) {
       const int cvmode = 0;
       threetreesttcvdata_(nullptr, &n, nullptr, &k, &t, nullptr, fv, fs, &cvmode, nullptr);
     }},
};

struct DrawCase {
  const char* what;
  int n, ntime, nfold;
  std::vector<double> deviates;
  int consumed;                 // deviates the draw must take
  std::vector<int> subjfolds;   // fold of every subject
  std::vector<int> foldsizes;
};

const std::vector<DrawCase> kDrawCases = {
    // Fold 1 fills after four subjects; later proposals of full folds are drawn again.
    {"10 subjects, 3 folds",
     20, 2, 3,
     {0.1, 0.2, 0.3, 0.05, 0.15, 0.5, 0.6, 0.4, 0.01, 0.66, 0.7, 0.9, 0.99, 0.5},
     13, {1, 1, 1, 1, 2, 2, 2, 3, 3, 3}, {4, 3, 3}},
    // Folds 6 and 7 have no room from the start and are rejected like full folds.
    {"5 subjects, 7 folds",
     5, 1, 7,
     {0.8, 0.95, 0.5, 0.1, 0.12, 0.3, 0.2, 0.7},
     8, {4, 1, 3, 2, 5}, {1, 1, 1, 1, 1, 0, 0}},
    {"23 rows of 4: three rows belong to no subject",
     23, 4, 2,
     {0.1, 0.9, 0.2, 0.8, 0.3},
     5, {1, 2, 1, 2, 1}, {3, 2}},
    {"fewer rows than one subject: nothing drawn", 3, 4, 2, {}, 0, {}, {0, 0}},
    {"one fold: one deviate per subject", 6, 2, 1, {0.99, 0.5, 0.01}, 3, {1, 1, 1}, {3}},
    // A deviate of exactly 1 is outside R's range; it must not index past the last fold.
    {"deviate 1.0 is taken as the last fold", 2, 1, 2, {1.0, 0.4}, 2, {2, 1}, {1, 1}},
};

TEST(FoldDraw, SizesDeviatesAndFolds) {
  for (const auto& [name, draw] : kDrawers) {
    for (const DrawCase& c : kDrawCases) {
      SCOPED_TRACE(name + ": " + c.what);
      fake_r_rng::script(c.deviates);
      std::vector<int> foldvec(static_cast<std::size_t>(c.n), kUntouched);
      std::vector<int> foldsizes(static_cast<std::size_t>(c.nfold), kUntouched);
      draw(c.n, c.nfold, c.ntime, foldvec.data(), foldsizes.data());
      EXPECT_EQ(foldsizes, c.foldsizes);
      EXPECT_EQ(fake_r_rng::counts().unif, c.consumed);
      EXPECT_EQ(fake_r_rng::remaining(), c.deviates.size() - c.consumed);
      // The drawer leaves the bracket to its caller.
      EXPECT_EQ(fake_r_rng::counts().get, 0);
      EXPECT_EQ(fake_r_rng::counts().put, 0);
      std::vector<int> expect(static_cast<std::size_t>(c.n), kUntouched);
      for (std::size_t s = 0; s < c.subjfolds.size(); ++s) {
        for (int r = 0; r < c.ntime; ++r) expect[s * c.ntime + r] = c.subjfolds[s];
      }
      EXPECT_EQ(foldvec, expect);
    }
  }
}

TEST(FoldDraw, ThreeTreesCopyModeTakesNoDeviate) {
  fake_r_rng::script({});
  int n = 23, nfold = 2, ntime = 4, cvmode = 1;
  std::vector<int> userfolds(23);
  for (int i = 0; i < n; ++i) userfolds[i] = 9 - i % 5;  // not balanced: copied all the same
  std::vector<int> foldvec(23, kUntouched), foldsizes(2, kUntouched);
  threetreesttcvdata_(nullptr, &n, nullptr, &nfold, &ntime, userfolds.data(), foldvec.data(),
                      foldsizes.data(), &cvmode, nullptr);
  EXPECT_EQ(fake_r_rng::counts().unif, 0);
  EXPECT_EQ(foldvec, userfolds);  // all n rows, the trailing ones too
  EXPECT_EQ(foldsizes, (std::vector<int>{3, 2}));
}

using Splitter = void (*)(const double*, const int*, const int*, const int*, const int*,
                          const int*, const int*, const int*, double*, double*);

struct SplitOut {
  std::vector<double> train, test;
};

// Data of n rows, 4 columns, entry (i, c) = 100 i + c (1-based), so every copied cell names its
// source; a guard cell after each output catches a write past it.
SplitOut split(Splitter f, int n, int ntime, int fold, const std::vector<int>& foldvec,
               std::vector<int> foldsizes) {
  const int ncol = 4, nfold = static_cast<int>(foldsizes.size());
  std::vector<double> data(static_cast<std::size_t>(n) * ncol);
  for (int c = 1; c <= ncol; ++c) {
    for (int i = 1; i <= n; ++i) data[(i - 1) + (c - 1) * n] = 100.0 * i + c;
  }
  int total = 0;
  for (int s : foldsizes) total += s;
  const int ntest = foldsizes[fold - 1] * ntime, ntrain = (total - foldsizes[fold - 1]) * ntime;
  SplitOut o{std::vector<double>(ntrain * ncol + 1, -1.0),
             std::vector<double>(ntest * ncol + 1, -1.0)};
  f(data.data(), &n, &ncol, &nfold, &ntime, &fold, foldvec.data(), foldsizes.data(),
    o.train.data(), o.test.data());
  EXPECT_EQ(o.train.back(), -1.0);
  EXPECT_EQ(o.test.back(), -1.0);
  o.train.pop_back();
  o.test.pop_back();
  return o;
}

// The expected matrix: the blocks of the given subjects (1-based), in the given order.
std::vector<double> blocks(const std::vector<int>& subjects, int ntime) {
  const int ncol = 4, m = static_cast<int>(subjects.size()) * ntime;
  std::vector<double> out(static_cast<std::size_t>(m) * ncol);
  for (int c = 1; c <= ncol; ++c) {
    int r = 0;
    for (int s : subjects) {
      for (int t = 1; t <= ntime; ++t, ++r) out[r + (c - 1) * m] = 100.0 * ((s - 1) * ntime + t) + c;
    }
  }
  return out;
}

TEST(FoldSplit, KeepsDataOrderAndWholeBlocks) {
  const std::vector<std::pair<const char*, Splitter>> splitters = {
      {"cvdatachoice", cvdatachoice_},
      {"threetreesttcvdatachoice", threetreesttcvdatachoice_},
      {"threetreesbootcvdatachoice", threetreesbootcvdatachoice_}};
  for (const auto& [name, f] : splitters) {
    SCOPED_TRACE(name);
    // Six subjects of two rows and a trailing row; subjects 2 and 5 form fold 2. Only a
    // subject's first row decides: subject 1's second row says 2, the trailing row says 2.
    const std::vector<int> foldvec = {1, 2, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3, 2};
    SplitOut o = split(f, 13, 2, 2, foldvec, {2, 2, 2});
    EXPECT_EQ(o.test, blocks({2, 5}, 2));
    EXPECT_EQ(o.train, blocks({1, 3, 4, 6}, 2));
    o = split(f, 13, 2, 3, foldvec, {2, 2, 2});
    EXPECT_EQ(o.test, blocks({3, 6}, 2));
    EXPECT_EQ(o.train, blocks({1, 2, 4, 5}, 2));
    // A fold without subjects: nothing to test, every subject trains.
    o = split(f, 5, 1, 6, {4, 1, 3, 2, 5}, {1, 1, 1, 1, 1, 0, 0});
    EXPECT_TRUE(o.test.empty());
    EXPECT_EQ(o.train, blocks({1, 2, 3, 4, 5}, 1));
  }
}

}  // namespace
