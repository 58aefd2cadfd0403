// K-fold cross-validation of the single tree over folds of whole subjects: evaluates the
// predictive R-squared of unpruned or gamma-pruned fold trees, or chooses gamma from the grid by
// the smallest cross-validated error.
#include <cstdint>

#include "engine/bestprune.h"
#include "engine/cvdriver.h"
#include "engine/folds.h"
#include "engine/growth.h"
#include "engine/nodemeans.h"
#include "engine/prunestep.h"
#include "engine/pruning.h"
#include "kelvora/entry.h"
#include "kelvora/export.h"
#include "kelvora/heap.h"
#include "kelvora/interrupt.h"
#include "kelvora/memory.h"
#include "kelvora/rng.h"
#include "kelvora/routines.h"
#include "kelvora/workarray.h"

namespace kelvora {

// The inputs of one cross-validation run: the shared settings, the data matrix, the gamma grid
// (read only when tuning), and the two outputs that cross_validate writes.
struct CvArgs {
  CvCommon c;
  const double* datamat;
  const double* gammagrid;
  double *bestgamma, *meanr2;
};

// Draws subject folds, grows one tree per fold on its training rows, scores its test rows
// according to the setting, then averages over folds or picks a grid value. Returns with both
// outputs unwritten when c.usable() is false.
void cross_validate(const CvArgs& a) {
  const CvCommon& c = a.c;
  if (!c.usable()) return;
  const int K = c.nfold, T = c.ntime, D = c.maxdepth;
  const std::int64_t nnodes = nnodes_of(D);
  const std::int64_t ncand = ncand_of(D);
  const CvSetting setting = c.setting();
  // The fold trees' split statistics, and the pruning walk of the settings that prune.
  require_depth_work(D, sizeof(double) + (setting == CvSetting::Tune || setting == CvSetting::Pruned
                                              ? PruneWalk::kBytesPerSlot
                                              : 0));

  WorkArray<int> foldvec(c.n), foldsizes(K);
  // The fold draw is the only random step, so it alone sits between the state load and store.
  getrngstate();
  draw_folds(c.n, K, T, foldvec.data(), foldsizes.data());
  putrngstate();

  // The per-fold scores of the grid values in use, kept only when gamma is tuned: a grid holds
  // 2^(D-1) - 1 entries (4 GB per fold at a depth of 30) but a tree on a few subjects uses a
  // handful.
  const std::int64_t ngrid = setting == CvSetting::Tune ? grid_in_use(a.gammagrid, ncand) : 0;
  // candloss and candr2 have ngrid entries, which is 0 unless gamma is tuned.
  WorkArray<double> splitstat(nnodes), candloss(ngrid), candr2(ngrid), r2fold(K);
  splitstat.fill(0.0);
  // Zeroed so that a fold left unscored (CvSetting::Other) adds 0 to the mean instead of garbage.
  r2fold.fill(0.0);
  // Holds each fold's grid losses and R-squared values until choose() combines them after the
  // loop.
  GridLosses cv(K, ngrid, true);
  // Set by grow() for the current fold and read by prune_at_gamma in the Pruned setting.
  int rootonly = 0;
  WholeValues whole(a.datamat, c.n, c.ncol);
  const FoldGrowth growth =
      c.fold_growth(&kIncrementalScorer, RoutePolicy::RebuildOverWhole, &whole);

  const FoldRows rows(K, T, foldsizes.data());

  FoldData f(a.datamat, c.n, c.ncol, T, K, D, foldvec.data(), rows);
  // One workspace is reused across folds instead of being allocated per fold.
  GrowthWorkspace workspace;  // kept by every fold tree in turn
  int* nodemat = f.nodemat();
  int* testnodemat = f.testnodemat();
  // Folds are numbered 1..K for load() and set_fold(), so r2fold is indexed j - 1.
  for (int j = 1; j <= K; ++j) {
    check_interrupt();
    f.load(j);
    growth.grow(f.train(), f.ntrain, f.test(), f.ntest, nodemat, testnodemat, splitstat.data(),
                &rootonly, f.train_order(), &workspace);
    switch (setting) {
      case CvSetting::Unpruned:
        fold_test_scores(f.train(), f.ntrain, nodemat, f.test(), T, testnodemat, f.ntest, D,
                         nullptr, &r2fold[j - 1]);
        *a.bestgamma = -1.0;
        break;
      case CvSetting::Tune:
        best_pruning(f.ntrain, f.ntest, D, nodemat, testnodemat, splitstat.data(), T, f.train(),
                     f.test(), a.gammagrid, candloss.data(), candr2.data(), ngrid);
        cv.set_fold(j, candloss.data(), candr2.data());
        break;
      case CvSetting::Pruned: {
        // Per-fold node matrices of D levels per row, sized to this fold's training and test
        // counts.
        WorkArray<int> pruned(f.ntrain * D), prunedtest(f.ntest * D);
        prune_at_gamma(rootonly, f.ntrain, c.gamma, -1, false, D, nodemat, splitstat.data(),
                       pruned.data(), testnodemat, f.ntest, prunedtest.data());
        fold_test_scores(f.train(), f.ntrain, pruned.data(), f.test(), T, prunedtest.data(),
                         f.ntest, D, nullptr, &r2fold[j - 1]);
        *a.bestgamma = c.gamma;
        break;
      }
      case CvSetting::Other:
        break;
    }
  }

  // A plain mean over all K folds, e.g. fold values 0.2, 0.3, 0.1, 0.4, 0.5 give 0.3.
  if (setting != CvSetting::Tune) {
    double sum = 0.0;
    for (int j = 0; j < K; ++j) sum += r2fold[j];
    *a.meanr2 = sum / static_cast<double>(K);
    return;
  }
  double r2mean = 0.0;
  // c.n / T is integer division before conversion, e.g. n = 120 and T = 4 give 30.0.
  const std::int64_t k = cv.choose(static_cast<double>(c.n / T), &r2mean);
  // When no grid value is chosen, both outputs keep whatever the caller passed in.
  if (k < 0) return;
  *a.bestgamma = a.gammagrid[k];
  *a.meanr2 = r2mean;
}

}  // namespace kelvora

// Every scalar arrives by pointer and is dereferenced once. The unnamed pointer arguments are
// never read.
KELVORA_API void crossvalidation_(const double* gamma, const double* alpha, const int* cvmode,
                                  const double* datamat, const int* n, const int* ncol,
                                  const int* nfold, const int* ntime, const int* maxdepth,
                                  const double* betatab1, const double* betatab2, const double*,
                                  const double*, const int* minchild, const int* minnode,
                                  const double* weight, const int* vartype,
                                  const double* gammagrid, double* bestgamma, double* meanr2,
                                  const void*) {
  kelvora::registered_routine([&] {
    kelvora::cross_validate(
        {.c = {.gamma = *gamma, .alpha = *alpha, .cvmode = *cvmode, .n = *n, .ncol = *ncol,
               .nfold = *nfold, .ntime = *ntime, .maxdepth = *maxdepth, .betatab1 = betatab1,
               .betatab2 = betatab2, .minchild = *minchild, .minnode = *minnode,
               .weight = *weight, .vartype = vartype},
         .datamat = datamat, .gammagrid = gammagrid, .bestgamma = bestgamma, .meanr2 = meanr2});
  });
}
