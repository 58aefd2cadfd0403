// The routines that R calls through .Fortran: every argument by reference, 32-bit integers and
// doubles, column-major arrays allocated by the caller.
#pragma once

#include <cstddef>
#include <type_traits>

#include "kelvora/export.h"

// Registered routines join this list as they are built, in the order of the registration table:
// X(name, number of arguments, (type of every argument)). R checks the types before it calls the
// routine and refuses a vector of another storage mode with "wrong type for argument k", so that
// an integer matrix is never read as doubles nor a double as a 32-bit integer:
//   R   double vector (storage mode "double")
//   I   32-bit integer vector (storage mode "integer"; a logical vector is refused too)
//   AR  an argument the routine accepts at its position and never reads, registered as double
//   AI  the same, registered as integer
// Unread arguments would best accept anything (R's ANYSXP), but R's .Fortran (seen in R 4.2.2) runs
// a routine with such an argument and then fails to hand the argument back ("cannot coerce type
// 'double' to vector of type 'any'"), losing the results. They therefore carry the storage mode
// that callers pass there: double for the spare tables, integer for the other positions.
// clang-format off
#define KELVORA_REGISTERED_ROUTINES(X)                                                           \
  X(treegrowth, 18, (R, I, I, I, R, I, I, I, R, I, R, R, AR, AR, I, R, I, R))                    \
  X(cvtreepruning, 9, (I, I, R, R, I, I, I, R, R))                                               \
  X(crossvalidation, 21, (R, R, I, R, I, I, I, I, I, R, R, AR, AR, I, I, R, I, R, R, R, AI))     \
  X(gammatreepruning, 8, (I, I, R, I, I, I, R, I))                                               \
  X(treepredict, 8, (I, I, I, AI, I, R, R, I))                                                   \
  X(nodedata, 9, (R, I, I, I, I, AI, I, I, R))                                                   \
  X(splitvec, 12, (R, I, AI, AI, AI, I, AI, I, I, I, R, I)) \
  X(threetreesbootstrap, 7, (I, I, I, R, I, R, I)) \
  X(threetreesboottreegrowth, 20, (I, I, R, I, I, I, R, I, R, R, R, AR, AR, I, I, R, I, R, I, I)) \
  X(threetreesbootcvtreepruning, 9, (I, I, R, R, I, I, I, R, R)) \
  X(threetreesbootcrossvaridation, 21,                                                           \
    (R, R, I, R, I, I, I, I, I, R, R, AR, AR, I, I, R, I, R, R, I, AI))                          \
  X(threetreesbootgammatreepruning, 11, (I, I, I, R, I, I, I, I, R, I, I)) \
  X(threetreesboottreepredict, 11, (I, I, I, I, I, I, R, R, AI, R, I)) \
  X(threetreestreechoice, 11, (R, I, I, I, I, R, AI, I, I, R, R)) \
  X(threetreestreegrowth, 18, (R, I, I, I, R, I, I, I, R, I, R, R, AR, AR, I, R, I, R)) \
  X(threetreescvtreepruning, 9, (I, I, R, R, I, I, I, R, R)) \
  X(threetreesthreetreecv, 33,                                                                   \
    (R, R, I, R, R, R, I, I, I, I, I, R, R, AR, AR, I, I, R, I, R, R, R, R, R, R, R, R, R, R, I, \
     I, I, AI))                                                                                  \
  X(threetreesgammatreepruning, 8, (I, I, R, I, I, I, R, I)) \
  X(threetreestreepredict, 8, (I, I, I, AI, I, R, R, I)) \
  X(threetreesnodedata, 8, (R, I, I, I, I, I, I, R)) \
  X(threetreessplitvec, 12, (R, I, AI, AI, AI, I, AI, I, I, I, R, I))
// clang-format on

// Their entry points. The files that define them include this header, so a definition that
// drifts from its declaration does not compile.
extern "C" {
void treegrowth_(const double* weight, const int* maxdepth, const int* minchild,
                 const int* minnode, const double* alpha, const int* n, const int* ncol,
                 const int* rowmult, const double* datamat, const int* vartype,
                 const double* betatab1, const double* betatab2, const void* sparetab1,
                 const void* sparetab2, int* nodemat, double* splitstat, int* rootonly,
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
void threetreestreechoice_(const double* fitmat, const int* termmat, const int* n, const int* E,
                           const int* ntime, const double* y, const void* spare, const int* F,
                           int* tripleidx, double* errlist, double* divlist);
}

namespace kelvora::registration {

// The argument types of the list above; host/init.cpp turns them into R's type codes.
enum ArgType : unsigned char { R, I, AR, AI };

// Whether a parameter of the entry point takes what R will pass for type t.
template <class P>
constexpr bool takes(ArgType t) {
  using T = std::remove_cv_t<std::remove_pointer_t<P>>;
  switch (t) {
    case R:
      return std::is_same_v<T, double>;
    case I:
      return std::is_same_v<T, int>;
    case AR:
      return std::is_same_v<T, double> || std::is_void_v<T>;
    case AI:
      return std::is_same_v<T, int> || std::is_void_v<T>;
  }
  return false;
}

// One type per parameter of the entry point, each fitting its parameter.
template <class... P, std::size_t N>
constexpr bool types_fit(void (*)(P...), const ArgType (&types)[N]) {
  if (sizeof...(P) != N) return false;
  std::size_t k = 0;
  bool ok = true;
  ((ok = ok && takes<P>(types[k++])), ...);
  return ok;
}

#define KELVORA_TYPE_LIST(...) __VA_ARGS__
#define KELVORA_ARGTYPES(name, nargs, types)                              \
  inline constexpr ArgType name##_argtypes[] = {KELVORA_TYPE_LIST types}; \
  static_assert(sizeof(name##_argtypes) / sizeof(ArgType) == (nargs),     \
                #name ": the type list must hold one type per argument"); \
  static_assert(types_fit(&name##_, name##_argtypes),                     \
                #name ": the type list must match the parameters of the entry point");
KELVORA_REGISTERED_ROUTINES(KELVORA_ARGTYPES)
#undef KELVORA_ARGTYPES

}  // namespace kelvora::registration
