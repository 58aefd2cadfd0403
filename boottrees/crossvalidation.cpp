// K-fold cross-validation of the bootstrap design: chooses gamma from the grid by the smallest
// cross-validated error of fold trees grown on whole-subject folds, and returns the drawn folds.
#include <cstdint>

#include "engine/bestprune.h"
#include "engine/cvdriver.h"
#include "engine/folds.h"
#include "engine/growth.h"
#include "engine/prunestep.h"
#include "kelvora/entry.h"
#include "kelvora/export.h"
#include "kelvora/heap.h"
#include "kelvora/interrupt.h"
#include "kelvora/memory.h"
#include "kelvora/rng.h"
#include "kelvora/routines.h"
#include "kelvora/workarray.h"

namespace kelvora {

struct BootCvArgs {
  CvCommon c;
  const double* datamat;
  const double* gammagrid;
  double* bestgamma;
  int* foldvec;
};

void boot_cross_validate(const BootCvArgs& a) {
  const CvCommon& c = a.c;
  // Only the tune setting does anything; the evaluation settings return at once, untouched by
  // the generator.
  if (c.alpha < 1.0 || c.gamma >= 0.0 || c.cvmode == -1) {
    *a.bestgamma = c.gamma;
    fill_in_blocks(a.foldvec, c.n, 0);
    return;
  }
  if (!c.usable()) return;
  const int K = c.nfold, T = c.ntime, D = c.maxdepth;
  const std::int64_t nnodes = nnodes_of(D);
  const std::int64_t ncand = ncand_of(D);
  // Tune, or (alpha above 1 or NaN, NaN gamma, another cvmode) fold trees grown and dropped.
  const bool tune = c.setting() == CvSetting::Tune;
  // The fold trees' split statistics, and the pruning walk when tuning.
  require_depth_work(D, sizeof(double) + (tune ? PruneWalk::kBytesPerSlot : 0));

  // Rows that belong to no subject (after the last whole subject) get fold 0.
  WorkArray<int> folds(c.n), foldsizes(K);
  folds.fill(0);
  getrngstate();
  draw_folds(c.n, K, T, folds.data(), foldsizes.data());
  putrngstate();
  move_in_blocks(a.foldvec, folds.data(), c.n);

  // Fold losses of the grid values in use only (see crossvalidation).
  const std::int64_t ngrid = tune ? grid_in_use(a.gammagrid, ncand) : 0;
  WorkArray<double> splitstat(nnodes), candloss(ngrid);
  splitstat.fill(0.0);
  GridLosses cv(K, ngrid, false);
  int rootonly = 0;
  const FoldGrowth growth = c.fold_growth(&kRowWiseScorer, RoutePolicy::Threshold, nullptr);
  const FoldRows rows(K, T, foldsizes.data());
  FoldData f(a.datamat, c.n, c.ncol, T, K, D, folds.data(), rows);
  GrowthWorkspace workspace;  // kept by every fold tree in turn
  for (int j = 1; j <= K; ++j) {
    check_interrupt();
    f.load(j);
    growth.grow(f.train(), f.ntrain, f.test(), f.ntest, f.nodemat(), f.testnodemat(),
                splitstat.data(), &rootonly, f.train_order(), &workspace);
    if (!tune) continue;
    best_pruning(f.ntrain, f.ntest, D, f.nodemat(), f.testnodemat(), splitstat.data(), T, f.train(),
                 f.test(), a.gammagrid, candloss.data(), nullptr, ngrid);
    cv.set_fold(j, candloss.data(), nullptr);
  }
  if (!tune) return;
  // The error divides the summed loss by the row count.
  const std::int64_t k = cv.choose(static_cast<double>(c.n), nullptr);
  if (k >= 0) *a.bestgamma = a.gammagrid[k];
}

}  // namespace kelvora

KELVORA_API void threetreesbootcrossvaridation_(
    const double* gamma, const double* alpha, const int* cvmode, const double* datamat,
    const int* n, const int* ncol, const int* nfold, const int* ntime, const int* maxdepth,
    const double* betatab1, const double* betatab2, const double* /*sparetab1*/,
    const double* /*sparetab2*/, const int* minchild, const int* minnode, const double* weight,
    const int* vartype, const double* gammagrid, double* bestgamma, int* foldvec,
    const void* /*spare*/) {
  kelvora::registered_routine([&] {
    kelvora::boot_cross_validate(
        {.c = {.gamma = *gamma, .alpha = *alpha, .cvmode = *cvmode, .n = *n, .ncol = *ncol,
               .nfold = *nfold, .ntime = *ntime, .maxdepth = *maxdepth, .betatab1 = betatab1,
               .betatab2 = betatab2, .minchild = *minchild, .minnode = *minnode,
               .weight = *weight, .vartype = vartype},
         .datamat = datamat, .gammagrid = gammagrid, .bestgamma = bestgamma,
         .foldvec = foldvec});
  });
}
