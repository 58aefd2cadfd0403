// The weighted p-value of a candidate split, for the growth engines and under the six exported
// names that the growth routines of the three methods were given.
#include "kelvora/pvalue.h"
#include "kelvora/pvalue_exports.h"
#include "kelvora/pvalue_kernels.h"

namespace kelvora {

double weightedpval(double w, const double* fstat, const int* dfvec, const double* betatab1,
                    const double* betatab2) {
  return weightedpval_t(w, fstat, dfvec, betatab1, betatab2);
}

}  // namespace kelvora

#define KELVORA_DEFINE(name)                                             \
  KELVORA_API void name(KELVORA_WEIGHTEDPVAL_ARGS) {                     \
    (void)sparetab1;                                                     \
    (void)sparetab2;                                                     \
    *pval = kelvora::weightedpval(*w, fstat, dfvec, betatab1, betatab2); \
  }
KELVORA_WEIGHTEDPVAL_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE
