// Entry point of the three-trees growth: the shared growth engine with every candidate split
// scored by the row-wise split-plot analysis.
#include "engine/growth.h"
#include "kelvora/export.h"
#include "kelvora/interrupt.h"
#include "kelvora/routines.h"

// Exported entry that takes every argument by pointer, dereferences the scalars and passes the
// arrays on unchanged to the shared growth engine, naming the row-wise scorer so each candidate
// split is scored by that analysis. The two spare table pointers are accepted but never passed on.
// The growth call runs inside a lambda handed to `kelvora::interruptible`, and that lambda
// captures all arguments by reference.
KELVORA_API void threetreestreegrowth_(const double* weight, const int* maxdepth,
                                       const int* minchild, const int* minnode,
                                       const double* alpha, const int* n, const int* ncol,
                                       const int* rowmult, const double* datamat,
                                       const int* vartype, const double* betatab1,
                                       const double* betatab2, const void* /*sparetab1*/,
                                       const void* /*sparetab2*/, int* nodemat,
                                       double* splitstat, int* rootonly, double* treemat) {
  kelvora::interruptible([&] {
    kelvora::grow_tree({.weight = *weight, .maxdepth = *maxdepth, .minchild = *minchild,
                        .minnode = *minnode, .alpha = *alpha, .n = *n, .ncol = *ncol,
                        .rowmult = *rowmult, .datamat = datamat, .vartype = vartype,
                        .betatab1 = betatab1, .betatab2 = betatab2, .nodemat = nodemat,
                        .splitstat = splitstat, .rootonly = rootonly, .treemat = treemat,
                        .scorer = &kelvora::kRowWiseScorer});
  });
}
