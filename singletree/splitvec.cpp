// Describes a node's split for R: the sorted distinct values of the split covariate among the
// node's rows and the side of each under the split number that growth recorded.
#include <cstdint>

#include "kelvora/entry.h"
#include "kelvora/export.h"
#include "kelvora/routines.h"
#include "kelvora/sorting.h"
#include "kelvora/workarray.h"

namespace kelvora {

// Reads column covcol of a column-major block of m rows, so its values start at offset (covcol -
// 1) * m. If any guard below fails, the outputs keep their previous contents.
void split_description(const double* noderows, std::int64_t m, const int* vartype, int covcol,
                       int splitno, int nval, double* splitvalues, int* splitsides) {
  // Columns below 4 have no vartype entry, since vartype is indexed from covcol - 4.
  if (covcol < 4 || m < 1 || nval < 1) return;
  {
    WorkArray<double> vals(m);
    const std::int64_t found = distinct_values(noderows + (covcol - 1) * m, m, vals.data());
    // At most nval values are copied. If fewer distinct values are found, the tail of splitvalues
    // is left as it was.
    const std::int64_t nout = found < nval ? found : nval;
    for (std::int64_t j = 0; j < nout; ++j) splitvalues[j] = vals[j];
  }
  const int kind = vartype[covcol - 4];
  // Kind 1: split number k sends ranks 1..k to side 0 and the rest to side 1. For example, nval 4
  // and splitno 2 give 0, 0, 1, 1. A k outside 1..nval-1 would leave one side empty, so the sides
  // are not written.
  if (kind == 1) {
    if (splitno < 1 || splitno > nval - 1) return;
    for (int j = 1; j <= nval; ++j) splitsides[j - 1] = j > splitno ? 1 : 0;
  } else if (kind == 2) {
    // Nominal splits are bit masks over the categories of rank 2..nval.
    if (nval < 2 || nval > 31) return;
    // Rank 1 is fixed to side 0, so the nval - 1 other ranks give 2^(nval-1) - 1 nonzero masks.
    // For example, nval 3 gives 3.
    const std::int64_t nsplit = (std::int64_t{1} << (nval - 1)) - 1;
    if (splitno < 1 || splitno > nsplit) return;
    splitsides[0] = 0;
    for (int j = 2; j <= nval; ++j) {
      // Bit j - 2 of splitno gives the side of rank j. For example, nval 3 and splitno 2 give 0,
      // 0, 1. Any kind other than 1 or 2 writes no sides.
      splitsides[j - 1] = static_cast<int>((static_cast<std::uint32_t>(splitno) >> (j - 2)) & 1u);
    }
  }
}

}  // namespace kelvora

// Both exported names are given the same body by the macro below.
#define KELVORA_SPLITVEC_NAMES(X) X(splitvec_) X(threetreessplitvec_)
// The scalars arrive as pointers and are dereferenced here. The three unnamed void pointers are
// not read.
#define KELVORA_DEFINE(name)                                                                   \
  KELVORA_API void name(const double* noderows, const int* m, const void*, const void*,        \
                        const void*, const int* vartype, const void*, const int* covcol,       \
                        const int* splitno, const int* nval, double* splitvalues,              \
                        int* splitsides) {                                                     \
    kelvora::registered_routine([&] {                                                          \
      kelvora::split_description(noderows, *m, vartype, *covcol, *splitno, *nval, splitvalues, \
                                 splitsides);                                                  \
    });                                                                                        \
  }
KELVORA_SPLITVEC_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE
