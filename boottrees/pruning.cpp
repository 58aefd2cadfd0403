// Pruning of a bootstrap tree at gamma: the learning rows' tree is pruned as a single tree is,
// and the reference rows routed through it are cut at the same nodes.
#include "engine/pruning.h"

#include "kelvora/entry.h"
#include "kelvora/export.h"
#include "kelvora/routines.h"

KELVORA_API void threetreesbootgammatreepruning_(const int* rootonly, const int* n, const int* nref,
                                                 const double* gamma, const int* prunemode,
                                                 const int* maxdepth, const int* nodemat,
                                                 const int* refnodemat, const double* splitstat,
                                                 int* prunednodemat, int* prunedrefnodemat) {
  kelvora::registered_routine([&] {
    kelvora::prune_at_gamma(*rootonly, *n, *gamma, *prunemode, true, *maxdepth, nodemat, splitstat,
                            prunednodemat, refnodemat, *nref, prunedrefnodemat);
  });
}
