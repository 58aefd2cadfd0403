// Counts the candidate splits of every covariate of a node and writes a covariate's side
// matrix, for the growth routines of every analysis family (`splitcount`, `splitmat`).
#include "kelvora/candidates.h"

#include <algorithm>
#include <cstdint>

#include "kelvora/export.h"
#include "kelvora/matrix.h"
#include "kelvora/sorting.h"

namespace kelvora {

void splitcount(int n, int ncov, const double* datamat, const int* vartype, int* nsplit,
                int* nval) {
  const auto data = mat(datamat, std::max(n, 0));
  for (int c = 1; c <= ncov; ++c) {
    const auto k = static_cast<int>(distinct_values(data.col(c + 3), n, nullptr));
    nval[c - 1] = k;
    nsplit[c - 1] = nsplit_of(vartype[c - 1], k);
  }
}

int nsplit_of(int kind, std::int64_t nval) {
  if (kind == kOrdered) return static_cast<int>(nval - 1);
  // 32 values still give a count (2^31 - 1) that fits; beyond that the count cannot be held.
  if (kind == kNominal) {
    return (nval >= 1 && nval <= 32) ? static_cast<int>((std::int64_t{1} << (nval - 1)) - 1) : -1;
  }
  // An unknown kind offers no candidate, so a search never reads a side matrix for it.
  return 0;
}

void splitmat(int kind, int nsplit, int nval, int* sidemat) {
  if (nsplit < 1 || nval < 1) return;
  const auto side = mat(sidemat, nsplit);
  if (kind == kOrdered) {
    for (std::int64_t j = 1; j <= nval; ++j)
      for (std::int64_t s = 1; s <= nsplit; ++s) side(s, j) = j > s ? 1 : 0;
  } else if (kind == kNominal && nval >= 2 && nval <= 31) {
    // Row s is the bit mask s over the values of rank 2..nval; the smallest value stays on side
    // 0 so that each partition appears once. Rows beyond nsplit would not fit the matrix.
    const std::int64_t rows = std::min<std::int64_t>((std::int64_t{1} << (nval - 1)) - 1, nsplit);
    for (std::int64_t s = 1; s <= rows; ++s) side(s, 1) = 0;
    for (std::int64_t c = 0; c <= nval - 2; ++c)
      for (std::int64_t s = 1; s <= rows; ++s) side(s, c + 2) = static_cast<int>((s >> c) & 1);
  }
}

}  // namespace kelvora

#define KELVORA_DEFINE(name)                                        \
  KELVORA_API void name(KELVORA_SPLITCOUNT_PARAMS) {                \
    kelvora::splitcount(*n, *ncov, datamat, vartype, nsplit, nval); \
  }
KELVORA_SPLITCOUNT_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE

#define KELVORA_DEFINE(name)                           \
  KELVORA_API void name(KELVORA_SPLITMAT_PARAMS) {     \
    kelvora::splitmat(*kind, *nsplit, *nval, sidemat); \
  }
KELVORA_SPLITMAT_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE
