// The fold best pruning: test loss (and R-squared) of every subtree of a fold tree's pruning
// sequence, mapped onto the candidate gammas of the full-data tree.
#include "engine/bestprune.h"

#include "kelvora/heap.h"
#include "kelvora/export.h"
#include "engine/nodemeans.h"
#include "engine/prunestep.h"
#include "kelvora/interrupt.h"
#include "kelvora/workarray.h"

namespace kelvora {

void best_pruning(std::int64_t ntrain, std::int64_t ntest, int maxdepth, const int* nodemat,
                  const int* testnodemat, const double* splitstat, int ntime,
                  const double* traindata, const double* testdata, const double* gammagrid,
                  double* candloss, double* candr2) {
  if (maxdepth < 2 || maxdepth > 31) return;
  const std::int64_t ncand = ncand_of(maxdepth);
  const bool want_r2 = candr2 != nullptr;
  WorkArray<double> alpha(ncand), loss(ncand), r2(ncand);
  for (std::int64_t k = 0; k < ncand; ++k) {
    candloss[k] = 0.0;
    if (want_r2) candr2[k] = 0.0;
    alpha[k] = loss[k] = r2[k] = 0.0;
  }
  auto score = [&](const int* nm, const int* tnm, std::int64_t k) {
    fold_test_scores(traindata, ntrain, nm, testdata, ntime, tnm, ntest, maxdepth, &loss[k],
                     want_r2 ? &r2[k] : nullptr);
  };
  score(nodemat, testnodemat, 0);
  PruneWalk walk(nodemat, ntrain, maxdepth, splitstat, testnodemat, ntest);
  std::int64_t s = 0;  // steps made
  for (std::int64_t k = 2; k <= ncand; ++k) {
    check_interrupt();  // a step scores the whole fold: deep trees make many of them
    const bool internal = walk.census();
    // No internal node left (no rows, or only the root): the sequence has ended.
    if (walk.ntotal() == 1 || !internal) break;
    std::int64_t v = 0;
    double g = 0.0;
    walk.weakest(&v, &g);
    // A cut that removes nothing ends the sequence with the current subtree.
    if (!walk.cut(v)) break;
    alpha[k - 1] = g;
    score(walk.tree(), walk.second(), k - 1);
    s = k - 1;
  }
  candloss[0] = loss[0];
  if (want_r2) candr2[0] = r2[0];
  std::int64_t j = 1;
  for (std::int64_t i = 2; i <= ncand; ++i) {
    const double G = gammagrid[i - 1];
    if (G == 0.0) break;
    while (j <= s && alpha[j] < G) ++j;
    candloss[i - 1] = loss[j - 1];
    if (want_r2) candr2[i - 1] = r2[j - 1];
  }
}

}  // namespace kelvora

KELVORA_API void cvbesttreepruning_(const int* ntrain, const int* ntest, const int* maxdepth,
                                    const int* nodemat, const int* testnodemat,
                                    const double* splitstat, const int* ntime, const int*,
                                    const double* traindata, const double* testdata,
                                    const double* gammagrid, double* candloss, double* candr2) {
  kelvora::best_pruning(*ntrain, *ntest, *maxdepth, nodemat, testnodemat, splitstat, *ntime,
                        traindata, testdata, gammagrid, candloss, candr2);
}

#define KELVORA_BESTPRUNE_NAMES(X) \
  X(threetreesttcvbesttreepruning_) X(threetreesbootcvbesttreepruning_)
#define KELVORA_DEFINE(name)                                                                   \
  KELVORA_API void name(const int* ntrain, const int* ntest, const int* maxdepth,             \
                        const int* nodemat, const int* testnodemat, const double* splitstat,  \
                        const int* ntime, const int*, const double* traindata,                \
                        const double* testdata, const double* gammagrid, double* candloss) {  \
    kelvora::best_pruning(*ntrain, *ntest, *maxdepth, nodemat, testnodemat, splitstat,        \
                          *ntime, traindata, testdata, gammagrid, candloss, nullptr);         \
  }
KELVORA_BESTPRUNE_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE
