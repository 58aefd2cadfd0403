// The routines that R calls through .Fortran: every argument by reference, 32-bit integers and
// doubles, column-major arrays allocated by the caller.
#pragma once

#include "kelvora/export.h"

// Registered routines join this list as they are built: X(name, number of arguments), in the
// order of the registration table.
#define KELVORA_REGISTERED_ROUTINES(X) \
  X(treegrowth, 18)                    \
  X(cvtreepruning, 9)                  \
  X(crossvalidation, 21)               \
  X(gammatreepruning, 8)               \
  X(treepredict, 8)                    \
  X(nodedata, 9)                       \
  X(splitvec, 12)                      \
  X(threetreesbootstrap, 7)             \
  X(threetreesboottreegrowth, 20)       \
  X(threetreesbootcvtreepruning, 9)     \
  X(threetreesbootcrossvaridation, 21)  \
  X(threetreesbootgammatreepruning, 11) \
  X(threetreesboottreepredict, 11)      \
  X(threetreestreegrowth, 18)           \
  X(threetreescvtreepruning, 9)         \
  X(threetreesthreetreecv, 33)          \
  X(threetreesgammatreepruning, 8)      \
  X(threetreestreepredict, 8)           \
  X(threetreesnodedata, 8)              \
  X(threetreessplitvec, 12)

// Their entry points. The files that define them include this header, so a definition that
// drifts from its declaration does not compile.
extern "C" {
void treegrowth_(const double* weight, const int* maxdepth, const int* minchild,
                 const int* minnode, const double* alpha, const int* n, const int* ncol,
                 const int* rowmult, const double* datamat, const int* vartype,
                 const double* betatab1, const double* betatab2, const double* sparetab1,
                 const double* sparetab2, int* nodemat, double* splitstat, int* rootonly,
                 double* treemat);
void cvtreepruning_(const int* rootonly, const int* n, const double* alpha, const double* gamma,
                    const int* cvmode, const int* maxdepth, const int* nodemat,
                    const double* splitstat, double* gammagrid);
void crossvalidation_(const double* gamma, const double* alpha, const int* cvmode,
                      const double* datamat, const int* n, const int* ncol, const int* nfold,
                      const int* ntime, const int* maxdepth, const double* betatab1,
                      const double* betatab2, const double* sparetab1, const double* sparetab2,
                      const int* minchild, const int* minnode, const double* weight,
                      const int* vartype, const double* gammagrid, double* bestgamma,
                      double* meanr2, const void* spare);
void gammatreepruning_(const int* rootonly, const int* n, const double* gamma,
                       const int* prunemode, const int* maxdepth, const int* nodemat,
                       const double* splitstat, int* prunednodemat);
void treepredict_(const int* n, const int* ntime, const int* maxdepth, const void* spare,
                  const int* nodemat, const double* datamat, double* fitvec, int* termvec);
void nodedata_(const double* datamat, const int* n, const int* ncol, const int* node,
               const int* level, const int* spare, const int* nodemat, const int* m,
               double* noderows);
void splitvec_(const double* noderows, const int* m, const void* spare3, const void* spare4,
               const void* spare5, const int* vartype, const void* spare7, const int* covcol,
               const int* splitno, const int* nval, double* splitvalues, int* splitsides);
void threetreesboottreegrowth_(int* nodemat, int* refnodemat, double* splitstat, int* rootonly,
                               const int* n, const int* ncol, const double* datamat,
                               const int* vartype, const double* weight, const double* betatab1,
                               const double* betatab2, const void* sparetab1,
                               const void* sparetab2, const int* rowmult, const int* minchild,
                               const double* refdata, const int* nref, const double* alpha,
                               const int* maxdepth, const int* minnode);
void threetreestreegrowth_(const double* weight, const int* maxdepth, const int* minchild,
                           const int* minnode, const double* alpha, const int* n,
                           const int* ncol, const int* rowmult, const double* datamat,
                           const int* vartype, const double* betatab1, const double* betatab2,
                           const void* sparetab1, const void* sparetab2, int* nodemat,
                           double* splitstat, int* rootonly, double* treemat);
void threetreesbootstrap_(const int* n, const int* ndraw, const int* ncol, const double* datamat,
                          const int* ntime, double* bootdatamat, int* rowsource);
void threetreesbootcvtreepruning_(const int* rootonly, const int* n, const double* alpha,
                                  const double* gamma, const int* cvmode, const int* maxdepth,
                                  const int* nodemat, const double* splitstat,
                                  double* gammagrid);
void threetreesbootcrossvaridation_(const double* gamma, const double* alpha, const int* cvmode,
                                    const double* datamat, const int* n, const int* ncol,
                                    const int* nfold, const int* ntime, const int* maxdepth,
                                    const double* betatab1, const double* betatab2,
                                    const double* sparetab1, const double* sparetab2,
                                    const int* minchild, const int* minnode,
                                    const double* weight, const int* vartype,
                                    const double* gammagrid, double* bestgamma, int* foldvec,
                                    const void* spare);
void threetreesbootgammatreepruning_(const int* rootonly, const int* n, const int* nref,
                                     const double* gamma, const int* prunemode,
                                     const int* maxdepth, const int* nodemat,
                                     const int* refnodemat, const double* splitstat,
                                     int* prunednodemat, int* prunedrefnodemat);
void threetreesboottreepredict_(const int* nref, const int* n, const int* ntime,
                                const int* maxdepth, const int* nodemat, const int* refnodemat,
                                const double* datamat, const double* refdata, const void* spare,
                                double* fitvec, int* termvec);
void threetreescvtreepruning_(const int* rootonly, const int* n, const double* alpha,
                              const double* gamma, const int* cvmode, const int* maxdepth,
                              const int* nodemat, const double* splitstat, double* gammagrid);
void threetreesthreetreecv_(const double* gamma, const double* alpha, const int* cvmode,
                            const double* datamat1, const double* datamat2,
                            const double* datamat3, const int* n, const int* ncol,
                            const int* nfold, const int* ntime, const int* maxdepth,
                            const double* betatab1, const double* betatab2,
                            const double* sparetab1, const double* sparetab2,
                            const int* minchild, const int* minnode, const double* weight,
                            const int* vartype, const double* gammagrid1,
                            const double* gammagrid2, const double* gammagrid3,
                            double* bestgamma1, double* bestgamma2, double* bestgamma3,
                            double* meanr2tree1, double* meanr2tree2, double* meanr2tree3,
                            double* meanr2average, const int* userfolds1,
                            const int* userfolds2, const int* userfolds3, const void* spare);
void threetreesgammatreepruning_(const int* rootonly, const int* n, const double* gamma,
                                 const int* prunemode, const int* maxdepth, const int* nodemat,
                                 const double* splitstat, int* prunednodemat);
void threetreestreepredict_(const int* n, const int* ntime, const int* maxdepth,
                            const void* spare, const int* nodemat, const double* datamat,
                            double* fitvec, int* termvec);
void threetreesnodedata_(const double* datamat, const int* n, const int* ncol, const int* node,
                         const int* level, const int* nodemat, const int* m, double* noderows);
void threetreessplitvec_(const double* noderows, const int* m, const void* spare3,
                         const void* spare4, const void* spare5, const int* vartype,
                         const void* spare7, const int* covcol, const int* splitno,
                         const int* nval, double* splitvalues, int* splitsides);
}
