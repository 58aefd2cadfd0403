// Entry point of the bootstrap growth: the row-wise growth on the learning rows (normally a
// bootstrap sample) with the reference rows following every split; an ordered split's reference
// table is rebuilt over every reference value by the cut value.
#include "engine/growth.h"
#include "kelvora/entry.h"
#include "kelvora/export.h"
#include "kelvora/routines.h"

KELVORA_API void threetreesboottreegrowth_(int* nodemat, int* refnodemat, double* splitstat,
                                           int* rootonly, const int* n, const int* ncol,
                                           const double* datamat, const int* vartype,
                                           const double* weight, const double* betatab1,
                                           const double* betatab2, const void* /*sparetab1*/,
                                           const void* /*sparetab2*/, const int* rowmult,
                                           const int* minchild, const double* refdata,
                                           const int* nref, const double* alpha,
                                           const int* maxdepth, const int* minnode) {
  kelvora::registered_routine([&] {
    kelvora::WholeValues reference(refdata, *nref, *ncol);
    kelvora::SecondSet ref{.data = refdata, .n = *nref, .nodemat = refnodemat,
                           .policy = kelvora::RoutePolicy::RebuildOverWhole, .whole = &reference};
    kelvora::grow_tree({.weight = *weight, .maxdepth = *maxdepth, .minchild = *minchild,
                        .minnode = *minnode, .alpha = *alpha, .n = *n, .ncol = *ncol,
                        .rowmult = *rowmult, .datamat = datamat, .vartype = vartype,
                        .betatab1 = betatab1, .betatab2 = betatab2, .nodemat = nodemat,
                        .splitstat = splitstat, .rootonly = rootonly, .second = &ref,
                        .scorer = &kelvora::kRowWiseScorer});
  });
}
