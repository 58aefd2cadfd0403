// The exported names of the p-value kernels: one list per body, expanded into thin entry points
// by the pvalue sources and into declarations here (for tests that call every name).
#pragma once

#include "kelvora/export.h"

// clang-format off
#define KELVORA_PFDIST_NAMES(X) \
  X(threetreesttcvpfdist_) \
  X(pfdist_) \
  X(cvpfdist_) \
  X(threetreespfdist_) \
  X(threetreesbootpfdist_) \
  X(threetreesbootcvpfdist_)
#define KELVORA_PFDIST_ARGS                                                                \
  const double* a, const double* b, const double* lo, const double* hi, const double* eps, \
      const double* beta, double* result

#define KELVORA_DEMETHOD_NAMES(X) \
  X(threetreesttcvdemethod_) \
  X(demethod_) \
  X(cvdemethod_) \
  X(threetreesdemethod_) \
  X(threetreesbootdemethod_) \
  X(threetreesbootcvdemethod_)
// Upper limit first, weight second.
#define KELVORA_DEMETHOD_ARGS                                                                \
  const double* zmax, const double* w, const double* a1, const double* b1, const double* a2, \
      const double* b2, const double* eps, const double* beta1, const double* beta2,         \
      double* result

#define KELVORA_DEMETHOD2_NAMES(X) \
  X(threetreesttcvdemethod2_) \
  X(demethod2_) \
  X(cvdemethod2_) \
  X(threetreesdemethod2_) \
  X(threetreesbootdemethod2_) \
  X(threetreesbootcvdemethod2_)
// Weight first, the point z sixth.
#define KELVORA_DEMETHOD2_ARGS                                                             \
  const double* w, const double* a1, const double* b1, const double* a2, const double* b2, \
      const double* z, const double* eps, const double* beta1, const double* beta2, double* result

// Two families with the same arguments and the same value.
#define KELVORA_WEIGHTFFORMULA_NAMES(X) \
  X(weightfformula_) \
  X(cvweightfformula_)
#define KELVORA_BOOTWEIGHTFFORMULA_NAMES(X) \
  X(threetreesbootweightfformula_) \
  X(threetreesbootcvweightfformula_) \
  X(threetreesweightfformula_) \
  X(threetreesttcvweightfformula_)
// The point and the integration variable first, the weight third.
#define KELVORA_WEIGHTFFORMULA_ARGS                                                      \
  const double* x, const double* y, const double* w, const double* d1, const double* d2, \
      const double* e1, const double* e2, const double* beta1, const double* beta2, double* result

#define KELVORA_WEIGHTEDPVAL_NAMES(X) \
  X(weightedpval_) \
  X(cvweightedpval_) \
  X(threetreesweightedpval_) \
  X(threetreesttcvweightedpval_) \
  X(threetreesbootcvweightedpval_) \
  X(threetreesbootweightedpval_)
// The two spare tables are accepted at their positions and never read.
#define KELVORA_WEIGHTEDPVAL_ARGS                                                 \
  const double* w, const double* fstat, const int* dfvec, const double* betatab1, \
      const double* betatab2, const double* sparetab1, const double* sparetab2, double* pval
// clang-format on

#define KELVORA_DECLARE_PFDIST(name) KELVORA_API void name(KELVORA_PFDIST_ARGS);
#define KELVORA_DECLARE_DEMETHOD(name) KELVORA_API void name(KELVORA_DEMETHOD_ARGS);
#define KELVORA_DECLARE_DEMETHOD2(name) KELVORA_API void name(KELVORA_DEMETHOD2_ARGS);
#define KELVORA_DECLARE_WEIGHTFFORMULA(name) KELVORA_API void name(KELVORA_WEIGHTFFORMULA_ARGS);
#define KELVORA_DECLARE_WEIGHTEDPVAL(name) KELVORA_API void name(KELVORA_WEIGHTEDPVAL_ARGS);
KELVORA_PFDIST_NAMES(KELVORA_DECLARE_PFDIST)
KELVORA_DEMETHOD_NAMES(KELVORA_DECLARE_DEMETHOD)
KELVORA_DEMETHOD2_NAMES(KELVORA_DECLARE_DEMETHOD2)
KELVORA_WEIGHTFFORMULA_NAMES(KELVORA_DECLARE_WEIGHTFFORMULA)
KELVORA_BOOTWEIGHTFFORMULA_NAMES(KELVORA_DECLARE_WEIGHTFFORMULA)
KELVORA_WEIGHTEDPVAL_NAMES(KELVORA_DECLARE_WEIGHTEDPVAL)
