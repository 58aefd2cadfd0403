// Time of crossvalidation over 10 folds on the growth benchmark's data, in the tuning setting
// (alpha 1, gamma -1, cvmode 1, with the full-data tree's gamma grid) and in the unpruned
// evaluation (alpha 0.05, gamma -1, cvmode -1), weight 0.5.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "support/bench_data.h"
#include "support/legend.h"

namespace {

using benchdata::Data;

// Passed as nfold, and also multiplies the single growth time in the ratio, so the ratio compares
// one call with this many growths on all rows.
constexpr int kFolds = 10;
// Counts the nodes of the levels above the last of a full binary tree, the ones that can split.
// For a depth of 4 it is 2^3 - 1 = 7. It sizes the gamma grid; the unpruned evaluation passes that
// many zeros.
constexpr int kNcand = (1 << (benchdata::kMaxDepth - 1)) - 1;
// Counts all nodes of a full binary tree of the depth (15 for depth 4). It sizes splitstat and the
// ten columns of treemat.
constexpr int kNnodes = (1 << benchdata::kMaxDepth) - 1;
constexpr double kWeight = 0.5;

// The gamma grid of the full-data tree grown with alpha 1, as the tuning setting takes it.
std::vector<double> full_tree_grid(const Data& d) {
  // Held in locals so their addresses can be passed, since each routine takes every argument by
  // pointer.
  const int maxdepth = benchdata::kMaxDepth, minchild = benchdata::kMinChild,
            minnode = benchdata::kMinNode, ncol = benchdata::kNcol, rowmult = benchdata::kTime;
  const int nnodes = (1 << maxdepth) - 1, cvmode = 1;
  const double weight = kWeight, alpha = 1.0, gamma = -1.0, spare = 0.0;
  std::vector<int> nodemat(static_cast<std::size_t>(d.n) * maxdepth);
  // The grid gets at least 2 slots: for a depth of 2, kNcand is 1 yet the grid still has 2
  // entries.
  std::vector<double> splitstat(nnodes), treemat(nnodes * 10), grid(kNcand < 2 ? 2 : kNcand);
  int rootonly = 0;
  treegrowth_(&weight, &maxdepth, &minchild, &minnode, &alpha, &d.n, &ncol, &rowmult, d.mat.data(),
              benchdata::kVartype, d.betatab1.data(), d.betatab2.data(), &spare, &spare,
              nodemat.data(), splitstat.data(), &rootonly, treemat.data());
  // Must follow the growth, because it reads the rootonly, nodemat and splitstat that growth just
  // wrote. With cvmode 1 it writes the grid that the tuning calls then receive.
  cvtreepruning_(&rootonly, &d.n, &alpha, &gamma, &cvmode, &maxdepth, nodemat.data(),
                 splitstat.data(), grid.data());
  return grid;
}

// Arguments: subjects; setting 0 = unpruned evaluation, 1 = tuning.
void BM_CrossValidation(benchmark::State& state) {
  const Data& d = benchdata::cached(static_cast<int>(state.range(0)));
  const bool tuning = state.range(1) == 1;
  // The grid is built here, before the state loop, so its growth and pruning are never part of the
  // timed calls.
  const std::vector<double> grid = tuning ? full_tree_grid(d) : std::vector<double>(kNcand, 0.0);
  const double gamma = -1.0, alpha = tuning ? 1.0 : benchdata::kAlpha, weight = kWeight;
  const double spare = 0.0;
  // cvmode 1 goes with the tuning grid and alpha 1; -1 goes with the zero grid and
  // benchdata::kAlpha.
  const int cvmode = tuning ? 1 : -1, nfold = kFolds, ncol = benchdata::kNcol,
            ntime = benchdata::kTime, maxdepth = benchdata::kMaxDepth,
            minchild = benchdata::kMinChild, minnode = benchdata::kMinNode, ispare = 0;
  // Outputs overwritten by every call, so the counters report the last timed call.
  double bestgamma = -1.0, meanr2 = 0.0;
  // Ten growths on all rows with the same settings, the yardstick of the ratio, timed after one
  // call so that both meet the memory allocator in the same state.
  crossvalidation_(&gamma, &alpha, &cvmode, d.mat.data(), &d.n, &ncol, &nfold, &ntime, &maxdepth,
                   d.betatab1.data(), d.betatab2.data(), &spare, &spare, &minchild, &minnode,
                   &weight, benchdata::kVartype, grid.data(), &bestgamma, &meanr2, &ispare);
  double growth = 0.0;
  {
    // Allocated once outside the timing, so the repeated growths below time only treegrowth_.
    std::vector<int> nodemat(static_cast<std::size_t>(d.n) * maxdepth);
    std::vector<double> splitstat(kNnodes), treemat(kNnodes * 10);
    int rootonly = 0;
    int reps = 0;
    const auto t0 = std::chrono::steady_clock::now();
    // Repeats until at least one second has passed, then averages. If one growth takes 0.3 s, the
    // loop stops after the fourth at 1.2 s, and growth becomes 1.2 / 4 = 0.3.
    do {
      treegrowth_(&weight, &maxdepth, &minchild, &minnode, &alpha, &d.n, &ncol, &ntime,
                  d.mat.data(), benchdata::kVartype, d.betatab1.data(), d.betatab2.data(), &spare,
                  &spare, nodemat.data(), splitstat.data(), &rootonly, treemat.data());
      ++reps;
      growth = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    } while (growth < 1.0);
    growth /= reps;
  }
  double total = 0.0;
  // Only the crossvalidation_ call sits between the two clock reads, so total excludes the loop
  // overhead.
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    crossvalidation_(&gamma, &alpha, &cvmode, d.mat.data(), &d.n, &ncol, &nfold, &ntime, &maxdepth,
                     d.betatab1.data(), d.betatab2.data(), &spare, &spare, &minchild, &minnode,
                     &weight, benchdata::kVartype, grid.data(), &bestgamma, &meanr2, &ispare);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  // Mean call time over kFolds growths. A mean of 2.0 s against a growth of 0.05 s gives 2.0 / 0.5
  // = 4.
  state.counters["ratio"] = total / static_cast<double>(state.iterations()) / (kFolds * growth);
  state.counters["bestgamma"] = bestgamma;
  state.counters["meanr2"] = meanr2;
}
// Four subject counts times two settings give eight runs.
BENCHMARK(BM_CrossValidation)
    ->ArgNames({"subjects", "tuning"})
    ->ArgsProduct({{250, 1000, 4000, 16000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

const char* const benchlegend::kText =
    "crossvalidation over 10 folds of subjects on the growth benchmark's data (5 time points,\n"
    "maxdepth 4, weight 0.5): about ten fold growths, plus the pruning and scoring of the folds.\n"
    "  BM_CrossValidation/subjects:S/tuning:0  unpruned evaluation (alpha 0.05, gamma -1,\n"
    "                                          cvmode -1); Time is one whole call\n"
    "  BM_CrossValidation/subjects:S/tuning:1  tuning (alpha 1, gamma -1, cvmode 1) over the\n"
    "                                          gamma grid of the full-data tree\n"
    "  bestgamma       the call's bestgamma output (-1 in the unpruned evaluation)\n"
    "  meanr2          the call's meanr2: mean predictive R-squared over the folds\n"
    "  ratio           the call's time over ten growths on all rows with the same settings\n";
