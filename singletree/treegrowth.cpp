// Entry points of the single-tree growth: the registered treegrowth and the fold growth of the
// cross-validation, which routes the held-out rows along the same splits.
#include "kelvora/export.h"
#include "kelvora/interrupt.h"
#include "kelvora/routines.h"
#include "engine/growth.h"

// Every argument arrives as a pointer and each scalar is dereferenced once. The two spare tables
// are not read.
KELVORA_API void treegrowth_(const double* weight, const int* maxdepth, const int* minchild,
                             const int* minnode, const double* alpha, const int* n,
                             const int* ncol, const int* rowmult, const double* datamat,
                             const int* vartype, const double* betatab1, const double* betatab2,
                             const double* /*sparetab1*/, const double* /*sparetab2*/,
                             int* nodemat, double* splitstat, int* rootonly, double* treemat) {
  kelvora::interruptible([&] {
    // The braced initializer fills GrowthArgs by position, so its order must follow the field
    // order. This call passes the tree matrix, no second set, and score_incremental as the scorer.
    kelvora::GrowthArgs a{*weight,   *maxdepth, *minchild, *minnode,  *alpha,
                          *n,        *ncol,     *rowmult,  datamat,   vartype,
                          betatab1,  betatab2,  nodemat,   splitstat, rootonly,
                          treemat,   nullptr,   &kelvora::score_incremental};
    kelvora::grow_tree(a);
  });
}

// Grows on the ntrain training rows while the ntest held-out rows go through a second set whose
// node paths land in testnodemat. No tree matrix is passed.
KELVORA_API void cvtreegrowth_(const int* ntrain, const int* ntest, const double* traindata,
                               const double* testdata, int* testnodemat, const double* weight,
                               const int* maxdepth, const int* minchild, const int* minnode,
                               const double* alpha, const int* n, const int* ncol,
                               const int* rowmult, const double* datamat, const int* vartype,
                               const double* betatab1, const double* betatab2,
                               const double* /*sparetab1*/, const double* /*sparetab2*/,
                               int* nodemat, double* splitstat, int* rootonly) {
  kelvora::interruptible([&] {
    // test and whole live inside the lambda, so the pointers given to grow_tree stay valid for the
    // whole growth.
    kelvora::SecondSet test;
    test.data = testdata;
    test.n = *ntest;
    test.nodemat = testnodemat;
    test.rule = kelvora::SecondRule::RebuildOverWhole;
    // The full datamat of n rows reaches the growth only through this view. The tree itself is
    // grown on traindata.
    kelvora::WholeValues whole(datamat, *n, *ncol);
    test.whole = &whole;
    // ntrain and traindata take the places that n and datamat hold in treegrowth_.
    kelvora::GrowthArgs a{*weight,   *maxdepth, *minchild, *minnode,  *alpha,
                          *ntrain,   *ncol,     *rowmult,  traindata, vartype,
                          betatab1,  betatab2,  nodemat,   splitstat, rootonly,
                          nullptr,   &test,     &kelvora::score_incremental};
    kelvora::grow_tree(a);
  });
}
