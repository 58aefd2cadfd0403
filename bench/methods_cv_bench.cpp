// Time of the three-trees and bootstrap cross-validation drivers over 10 folds on the growth
// benchmark's data (the same data set passed as all three of the three-trees driver), next to
// the fold growths alone that they make on the same folds: 3 x 10 three-trees fold trees
// routing the pooled held-out rows, and 10 bootstrap fold trees. Weight 0.5. Drawn folds start
// from the stand-in generator's first deviate in every iteration, so driver and baseline grow
// the same trees.
#include <benchmark/benchmark.h>

#include <vector>

#include "support/bench_data.h"
#include "support/legend.h"

extern "C" {
#define KELVORA_FOLDGROWTH(name)                                                                   \
  void name(const int*, const int*, const double*, const double*, int*, const double*, const int*, \
            const int*, const int*, const double*, const int*, const int*, const int*,             \
            const double*, const int*, const double*, const double*, const void*, const void*,     \
            int*, double*, int*);
KELVORA_FOLDGROWTH(threetreesttcvtreegrowth_)
KELVORA_FOLDGROWTH(threetreesbootcvtreegrowth_)
#undef KELVORA_FOLDGROWTH
void threetreesttcvdatachoice_(const double*, const int*, const int*, const int*, const int*,
                               const int*, const int*, const int*, double*, double*);
void threetreesttcvdata_(const double*, const int*, const int*, const int*, const int*, const int*,
                         int*, int*, const int*, const void*);
}

namespace benchrng {
void reset();
}

namespace {

using benchdata::Data;

constexpr int kFolds = 10;
constexpr int kNcand = (1 << (benchdata::kMaxDepth - 1)) - 1;
constexpr int kNnodes = (1 << benchdata::kMaxDepth) - 1;
constexpr double kWeight = 0.5;
const int kNcol = benchdata::kNcol, kTime = benchdata::kTime, kDepth = benchdata::kMaxDepth,
          kMinChild = benchdata::kMinChild, kMinNode = benchdata::kMinNode;

// The gamma grid of the full-data three-trees tree grown with alpha 1.
std::vector<double> full_tree_grid(const Data& d) {
  const int cvmode = 1;
  const double weight = kWeight, alpha = 1.0, gamma = -1.0, spare = 0.0;
  std::vector<int> nodemat(static_cast<std::size_t>(d.n) * kDepth);
  std::vector<double> splitstat(kNnodes), treemat(kNnodes * 10), grid(kNcand < 2 ? 2 : kNcand);
  int rootonly = 0;
  threetreestreegrowth_(&weight, &kDepth, &kMinChild, &kMinNode, &alpha, &d.n, &kNcol, &kTime,
                        d.mat.data(), benchdata::kVartype, d.betatab1.data(), d.betatab2.data(),
                        &spare, &spare, nodemat.data(), splitstat.data(), &rootonly,
                        treemat.data());
  threetreescvtreepruning_(&rootonly, &d.n, &alpha, &gamma, &cvmode, &kDepth, nodemat.data(),
                           splitstat.data(), grid.data());
  return grid;
}

// Balanced folds: subject s in fold (s mod 10) + 1.
std::vector<int> round_robin_folds(const Data& d) {
  std::vector<int> f(d.n);
  for (int i = 0; i < d.n; ++i) f[i] = (i / kTime) % kFolds + 1;
  return f;
}

// Arguments: subjects; setting 0 = unpruned evaluation (alpha 0.05, drawn folds), 1 = tune
// (alpha 1, the caller's folds, with its second pass).
void BM_ThreeTreeCv(benchmark::State& state) {
  const Data& d = benchdata::cached(static_cast<int>(state.range(0)));
  const bool tune = state.range(1) == 1;
  const std::vector<double> grid = tune ? full_tree_grid(d) : std::vector<double>(kNcand, 0.0);
  const std::vector<int> folds = round_robin_folds(d);
  const double gamma = -1.0, alpha = tune ? 1.0 : benchdata::kAlpha, weight = kWeight;
  const double spare = 0.0;
  const int cvmode = tune ? 1 : -1, nfold = kFolds, ispare = 0;
  double bestgamma[3] = {-1.0, -1.0, -1.0}, meanr2[4] = {};
  for (auto _ : state) {
    benchrng::reset();
    threetreesthreetreecv_(&gamma, &alpha, &cvmode, d.mat.data(), d.mat.data(), d.mat.data(), &d.n,
                           &kNcol, &nfold, &kTime, &kDepth, d.betatab1.data(), d.betatab2.data(),
                           &spare, &spare, &kMinChild, &kMinNode, &weight, benchdata::kVartype,
                           grid.data(), grid.data(), grid.data(), &bestgamma[0], &bestgamma[1],
                           &bestgamma[2], &meanr2[0], &meanr2[1], &meanr2[2], &meanr2[3],
                           folds.data(), folds.data(), folds.data(), &ispare);
  }
  state.counters["bestgamma"] = bestgamma[0];
  state.counters["meanr2avg"] = meanr2[3];
}
BENCHMARK(BM_ThreeTreeCv)
    ->ArgNames({"subjects", "tune"})
    ->ArgsProduct({{250, 1000, 4000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The bootstrap driver's tune setting (its only one that grows trees).
void BM_BootCv(benchmark::State& state) {
  const Data& d = benchdata::cached(static_cast<int>(state.range(0)));
  const std::vector<double> grid = full_tree_grid(d);
  const double gamma = -1.0, alpha = 1.0, weight = kWeight, spare = 0.0;
  const int cvmode = 1, nfold = kFolds, ispare = 0;
  double bestgamma = -1.0;
  std::vector<int> foldvec(d.n);
  for (auto _ : state) {
    benchrng::reset();
    threetreesbootcrossvaridation_(&gamma, &alpha, &cvmode, d.mat.data(), &d.n, &kNcol, &nfold,
                                   &kTime, &kDepth, d.betatab1.data(), d.betatab2.data(), &spare,
                                   &spare, &kMinChild, &kMinNode, &weight, benchdata::kVartype,
                                   grid.data(), &bestgamma, foldvec.data(), &ispare);
  }
  state.counters["bestgamma"] = bestgamma;
}
BENCHMARK(BM_BootCv)
    ->ArgNames({"subjects"})
    ->Arg(250)
    ->Arg(1000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond);

// One fold: each tree's training rows and the held-out rows every tree routes (the data sets'
// held-out blocks stacked).
struct FoldSet {
  int ntest = 0;
  std::vector<int> ntrain;
  std::vector<std::vector<double>> train;
  std::vector<double> test;
};

// The folds of `trees` data sets (all of them `d`): drawn from the first deviate on, one data
// set after the other as the drivers draw them, or the round-robin folds.
std::vector<FoldSet> fold_sets(const Data& d, int trees, bool drawn) {
  std::vector<std::vector<int>> folds(trees, round_robin_folds(d));
  std::vector<int> sizes(kFolds, 0);
  const int nfold = kFolds, draw = 0;
  if (drawn) benchrng::reset();
  for (int k = 0; k < trees; ++k) {
    if (drawn) {
      threetreesttcvdata_(nullptr, &d.n, nullptr, &nfold, &kTime, nullptr, folds[k].data(),
                          sizes.data(), &draw, nullptr);
    }
  }
  if (!drawn) {
    for (int s = 0; s < d.nsubj; ++s) sizes[s % kFolds] += 1;
  }
  std::vector<FoldSet> out;
  for (int j = 1; j <= kFolds; ++j) {
    FoldSet f;
    const int ntest = sizes[j - 1] * kTime;
    f.ntest = trees * ntest;
    f.test.resize(static_cast<std::size_t>(f.ntest) * kNcol);
    for (int k = 0; k < trees; ++k) {
      f.ntrain.push_back(d.n - ntest);
      f.train.emplace_back(static_cast<std::size_t>(d.n - ntest) * kNcol);
      std::vector<double> test(static_cast<std::size_t>(ntest) * kNcol);
      threetreesttcvdatachoice_(d.mat.data(), &d.n, &kNcol, &nfold, &kTime, &j, folds[k].data(),
                                sizes.data(), f.train[k].data(), test.data());
      for (int c = 0; c < kNcol; ++c) {
        for (int i = 0; i < ntest; ++i) f.test[c * f.ntest + k * ntest + i] = test[c * ntest + i];
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

// Arguments: subjects; trees per fold (3: the three-trees fold growth routing the pooled rows
// of three data sets; 1: the bootstrap fold growth); folds and alpha of the driver setting they
// stand for: 0 = drawn folds, alpha 0.05 (three-trees unpruned evaluation); 1 = round-robin
// folds, alpha 1 (three-trees tune); 2 = drawn folds, alpha 1 (bootstrap tune).
void BM_FoldGrowths(benchmark::State& state) {
  const Data& d = benchdata::cached(static_cast<int>(state.range(0)));
  const int trees = static_cast<int>(state.range(1)), setting = static_cast<int>(state.range(2));
  const double alpha = setting == 0 ? benchdata::kAlpha : 1.0, weight = kWeight;
  const std::vector<FoldSet> sets = fold_sets(d, trees, setting != 1);
  auto* grow = trees == 3 ? &threetreesttcvtreegrowth_ : &threetreesbootcvtreegrowth_;
  std::vector<int> nodemat(static_cast<std::size_t>(d.n) * kDepth);
  std::vector<int> testnodemat(static_cast<std::size_t>(trees) * d.n * kDepth);
  std::vector<double> splitstat(kNnodes);
  int rootonly = 0;
  for (auto _ : state) {
    for (const FoldSet& f : sets) {
      for (int k = 0; k < trees; ++k) {
        grow(&f.ntrain[k], &f.ntest, f.train[k].data(), f.test.data(), testnodemat.data(), &weight,
             &kDepth, &kMinChild, &kMinNode, &alpha, &d.n, &kNcol, &kTime, d.mat.data(),
             benchdata::kVartype, d.betatab1.data(), d.betatab2.data(), nullptr, nullptr,
             nodemat.data(), splitstat.data(), &rootonly);
      }
    }
  }
}
BENCHMARK(BM_FoldGrowths)
    ->ArgNames({"subjects", "trees", "setting"})
    ->Args({250, 3, 0})
    ->Args({1000, 3, 0})
    ->Args({4000, 3, 0})
    ->Args({250, 3, 1})
    ->Args({1000, 3, 1})
    ->Args({4000, 3, 1})
    ->Args({250, 1, 2})
    ->Args({1000, 1, 2})
    ->Args({4000, 1, 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace

const char* const benchlegend::kText =
    "The three-trees and bootstrap cross-validation drivers over 10 folds of subjects on the\n"
    "growth benchmark's data (5 time points, maxdepth 4, weight 0.5; the three-trees driver gets\n"
    "the same data set three times), next to the fold growths they make, on the same folds.\n"
    "  BM_ThreeTreeCv/subjects:S/tune:0   unpruned evaluation (alpha 0.05, gamma -1, cvmode -1,\n"
    "                                     drawn folds): 3 x 10 fold trees and their R-squared\n"
    "  BM_ThreeTreeCv/subjects:S/tune:1   tune (alpha 1, gamma -1, cvmode 1, round-robin caller's\n"
    "                                     folds): 3 x 10 fold trees, best pruning of each, and the\n"
    "                                     second pass at the chosen gammas (first pass's trees kept)\n"
    "  BM_BootCv/subjects:S               tune (alpha 1, gamma -1, cvmode 1): 10 fold trees and\n"
    "                                     their best pruning\n"
    "  BM_FoldGrowths/subjects:S/trees:3/setting:0  the 3 x 10 fold growths of tune:0 alone\n"
    "  BM_FoldGrowths/subjects:S/trees:3/setting:1  the 3 x 10 fold growths of tune:1 alone\n"
    "  BM_FoldGrowths/subjects:S/trees:1/setting:2  the 10 fold growths of BM_BootCv alone\n"
    "  bestgamma       tree 1's chosen gamma (-1 in the unpruned evaluation)\n"
    "  meanr2avg       the mean fold R-squared of the averaged prediction\n";
