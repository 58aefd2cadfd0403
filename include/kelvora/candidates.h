// Candidate splits of a node: how many distinct values and candidate splits each covariate has,
// and the `sidemat` that sends every sorted distinct value to side 0 or 1 under each candidate.
#pragma once

#include <cstdint>

#include "kelvora/export.h"

namespace kelvora {

// `vartype` codes of a covariate.
inline constexpr int kOrdered = 1;
inline constexpr int kNominal = 2;

// nval(c) and nsplit(c) of every covariate c (column c + 3 of the n-row datamat).
void splitcount(int n, int ncov, const double* datamat, const int* vartype, int* nsplit, int* nval);

// Candidate splits of a covariate of this kind with nval distinct values: nval - 1 ordered,
// 2^(nval-1) - 1 nominal (-1 when that does not fit), 0 for any other kind.
int nsplit_of(int kind, std::int64_t nval);

// Writes the `sidemat` (nsplit x nval, leading dimension nsplit) of a covariate of this kind.
void splitmat(int kind, int nsplit, int nval, int* sidemat);

}  // namespace kelvora

// Exported copies, one per analysis family; every name is a C symbol with the parameters below.
// clang-format off
#define KELVORA_SPLITCOUNT_NAMES(X)                                                     \
  X(splitcount_) X(cvsplitcount_) X(threetreessplitcount_) X(threetreesttcvsplitcount_) \
  X(threetreesbootcvsplitcount_) X(threetreesbootsplitcount_)
#define KELVORA_SPLITMAT_NAMES(X)                                                       \
  X(splitmat_) X(cvsplitmat_) X(threetreessplitmat_) X(threetreesttcvsplitmat_)         \
  X(threetreesbootcvsplitmat_) X(threetreesbootsplitmat_)

#define KELVORA_SPLITCOUNT_PARAMS const int* n, const int* ncov, const double* datamat, \
  const int* vartype, int* nsplit, int* nval
#define KELVORA_SPLITMAT_PARAMS [[maybe_unused]] const int* covcol, const int* kind,   \
  [[maybe_unused]] const double* data, [[maybe_unused]] const int* n,                    \
  [[maybe_unused]] const int* ncol, const int* nsplit, const int* nval, int* sidemat
// clang-format on

#define KELVORA_DECLARE(name) KELVORA_API void name(KELVORA_SPLITCOUNT_PARAMS);
KELVORA_SPLITCOUNT_NAMES(KELVORA_DECLARE)
#undef KELVORA_DECLARE
#define KELVORA_DECLARE(name) KELVORA_API void name(KELVORA_SPLITMAT_PARAMS);
KELVORA_SPLITMAT_NAMES(KELVORA_DECLARE)
#undef KELVORA_DECLARE
