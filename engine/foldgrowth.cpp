// The fold growth of every cross-validation driver: a tree grown on a fold's training rows while
// the held-out rows follow each accepted split. The single tree scores incrementally and routes
// ordered splits through a table rebuilt over the whole data set; the three-trees and bootstrap
// families score row by row and route by the cut value.
#include "engine/cvdriver.h"
#include "engine/growth.h"
#include "kelvora/entry.h"
#include "kelvora/export.h"
#include "kelvora/interrupt.h"

namespace kelvora {
namespace {

void fold_growth(const NodeScorer& scorer, RoutePolicy policy, int ntrain, int ntest,
                 const double* traindata, const double* testdata, int* testnodemat,
                 double weight, int maxdepth, int minchild, int minnode, double alpha, int n,
                 int ncol, int rowmult, const double* datamat, const int* vartype,
                 const double* betatab1, const double* betatab2, int* nodemat,
                 double* splitstat, int* rootonly) {
  // Only the rebuilt tables read the whole data set (and its row count).
  const bool whole_needed = policy == RoutePolicy::RebuildOverWhole;
  WholeValues whole(whole_needed ? datamat : nullptr, whole_needed ? n : 0,
                    whole_needed ? ncol : 3);
  const FoldGrowth growth{.weight = weight, .maxdepth = maxdepth, .minchild = minchild,
                          .minnode = minnode, .alpha = alpha, .ncol = ncol, .rowmult = rowmult,
                          .vartype = vartype, .betatab1 = betatab1, .betatab2 = betatab2,
                          .scorer = &scorer, .policy = policy,
                          .whole = whole_needed ? &whole : nullptr};
  growth.grow(traindata, ntrain, testdata, ntest, nodemat, testnodemat, splitstat, rootonly);
}

}  // namespace
}  // namespace kelvora

// clang-format off
#define KELVORA_FOLDGROWTH_NAMES(X)                                           \
  X(cvtreegrowth_, kIncrementalScorer, RebuildOverWhole)                      \
  X(threetreesttcvtreegrowth_, kRowWiseScorer, Threshold)                     \
  X(threetreesbootcvtreegrowth_, kRowWiseScorer, Threshold)
// clang-format on

#define KELVORA_DEFINE(name, scorer, policy)                                                    \
  KELVORA_API void name(const int* ntrain, const int* ntest, const double* traindata,           \
                        const double* testdata, int* testnodemat, const double* weight,         \
                        const int* maxdepth, const int* minchild, const int* minnode,           \
                        const double* alpha, const int* n, const int* ncol, const int* rowmult, \
                        const double* datamat, const int* vartype, const double* betatab1,      \
                        const double* betatab2, const void* /*sparetab1*/,                      \
                        const void* /*sparetab2*/, int* nodemat, double* splitstat,             \
                        int* rootonly) {                                                        \
    using kelvora::RoutePolicy;                                                                 \
    const bool reads_whole = RoutePolicy::policy == RoutePolicy::RebuildOverWhole;              \
    kelvora::interruptible([&] {                                                                \
      kelvora::fold_growth(kelvora::scorer, RoutePolicy::policy, *ntrain, *ntest, traindata,    \
                           testdata, testnodemat, *weight, *maxdepth, *minchild, *minnode,      \
                           *alpha, reads_whole ? *n : 0, *ncol, *rowmult, datamat, vartype,     \
                           betatab1, betatab2, nodemat, splitstat, rootonly);                   \
    });                                                                                         \
  }
KELVORA_FOLDGROWTH_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE
