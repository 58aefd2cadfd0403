// The registered growth routines of 18 arguments: the shared growth engine with the single
// tree's incremental scoring (treegrowth) or the row-wise analysis of every candidate
// (threetreestreegrowth), one body for both.
#include "engine/growth.h"
#include "kelvora/entry.h"
#include "kelvora/export.h"
#include "kelvora/routines.h"

// clang-format off
#define KELVORA_TREEGROWTH_NAMES(X) \
  X(treegrowth_, kIncrementalScorer) X(threetreestreegrowth_, kRowWiseScorer)
// clang-format on

#define KELVORA_DEFINE(name, scorer_name)                                                          \
  KELVORA_API void name(const double* weight, const int* maxdepth, const int* minchild,            \
                        const int* minnode, const double* alpha, const int* n, const int* ncol,    \
                        const int* rowmult, const double* datamat, const int* vartype,             \
                        const double* betatab1, const double* betatab2, const void* /*sparetab1*/, \
                        const void* /*sparetab2*/, int* nodemat, double* splitstat, int* rootonly, \
                        double* treemat) {                                                         \
    kelvora::registered_routine([&] {                                                              \
      kelvora::grow_tree({.weight = *weight,                                                       \
                          .maxdepth = *maxdepth,                                                   \
                          .minchild = *minchild,                                                   \
                          .minnode = *minnode,                                                     \
                          .alpha = *alpha,                                                         \
                          .n = *n,                                                                 \
                          .ncol = *ncol,                                                           \
                          .rowmult = *rowmult,                                                     \
                          .datamat = datamat,                                                      \
                          .vartype = vartype,                                                      \
                          .betatab1 = betatab1,                                                    \
                          .betatab2 = betatab2,                                                    \
                          .nodemat = nodemat,                                                      \
                          .splitstat = splitstat,                                                  \
                          .rootonly = rootonly,                                                    \
                          .treemat = treemat,                                                      \
                          .scorer = &kelvora::scorer_name});                                       \
    });                                                                                            \
  }
// Expands KELVORA_DEFINE once per pair in the name list, which defines two entry points,
// treegrowth_ and threetreestreegrowth_, that share one body and differ only in the scorer whose
// address goes to grow_tree. Each reads its scalar settings by dereferencing their pointers, so
// every one of those pointers must be valid when called. The arrays are passed through as
// pointers, and the two spare tables are accepted but never forwarded. The growth runs inside
// kelvora::registered_routine, and the routine returns nothing but what grow_tree writes through
// the output pointers.
KELVORA_TREEGROWTH_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE
