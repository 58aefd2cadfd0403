// The fold best pruning: test loss (and R-squared) of every subtree of a fold tree's pruning
// sequence, mapped onto the candidate gammas of the full-data tree.
#include "engine/bestprune.h"

#include <algorithm>

#include "engine/nodemeans.h"
#include "engine/prunestep.h"
#include "kelvora/export.h"
#include "kelvora/heap.h"
#include "kelvora/interrupt.h"
#include "kelvora/workarray.h"

namespace kelvora {

std::int64_t grid_in_use(const double* gammagrid, std::int64_t ncand) {
  std::int64_t used = std::min<std::int64_t>(ncand, 1);
  while (used < ncand && gammagrid[used] != 0.0) {
    ++used;
    if (used % kPollBlock == 0) poll_interrupt();
  }
  return used;
}

void best_pruning(std::int64_t ntrain, std::int64_t ntest, int maxdepth, const int* nodemat,
                  const int* testnodemat, const double* splitstat, int ntime,
                  const double* traindata, const double* testdata, const double* gammagrid,
                  double* candloss, double* candr2, std::int64_t nwrite) {
  if (maxdepth < 2 || maxdepth > 31) return;
  const std::int64_t ncand = ncand_of(maxdepth);
  const std::int64_t nout = nwrite < 0 || nwrite > ncand ? ncand : nwrite;
  const bool want_r2 = candr2 != nullptr;
  fill_in_blocks(candloss, nout, 0.0);
  if (want_r2) fill_in_blocks(candr2, nout, 0.0);
  PruneWalk walk(nodemat, ntrain, maxdepth, splitstat, testnodemat, ntest);
  const bool split = walk.census();
  // Every step that changes the tree cuts another of the nodes split at the start (cuts only
  // shorten rows, so no node becomes split, and a node once cut changes nothing when cut again):
  // the fold tree's splits bound the sequence, however deep a tree the depth would allow.
  const std::int64_t most = std::min(ncand - 1, walk.ninternal());
  WorkArray<double> alpha(most + 1), loss(most + 1), r2(most + 1);
  for (std::int64_t k = 0; k <= most; ++k) alpha[k] = loss[k] = r2[k] = 0.0;
  auto score = [&](const int* nm, const int* tnm, std::int64_t k) {
    fold_test_scores(traindata, ntrain, nm, testdata, ntime, tnm, ntest, maxdepth, &loss[k],
                     want_r2 ? &r2[k] : nullptr);
  };
  score(nodemat, testnodemat, 0);
  std::int64_t s = 0;  // steps made
  for (std::int64_t k = 2; k <= most + 1; ++k) {
    check_interrupt();  // a step scores the whole fold: deep trees make many of them
    const bool internal = k == 2 ? split : walk.census();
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
  if (nout < 1) return;
  candloss[0] = loss[0];
  if (want_r2) candr2[0] = r2[0];
  std::int64_t j = 1;
  for (std::int64_t i = 2; i <= nout; ++i) {
    const double G = gammagrid[i - 1];
    if (G == 0.0) break;
    while (j <= s && alpha[j] < G) ++j;
    candloss[i - 1] = loss[j - 1];
    if (want_r2) candr2[i - 1] = r2[j - 1];
    if (i % kPollBlock == 0) poll_interrupt();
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
