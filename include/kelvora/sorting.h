// The library's sorting: an in-place quicksort of a range of doubles and the ascending list of
// distinct values built on it, shared by the split description, the bootstrap draw and the
// adjusted Rand index, and the stable order of a column's rows by value that growth keeps.
#pragma once

#include <cstdint>

#include "kelvora/export.h"

namespace kelvora {

// Sorts x(lo..hi) ascending in place (1-based, inclusive); nothing happens when hi <= lo.
void datasort(double* x, std::int64_t lo, std::int64_t hi);

// Sorts c(1..n) and moves its distinct values, ascending, to c(1..k); returns k (1 when n <= 0).
std::int64_t sort_distinct(double* c, std::int64_t n);

// The rows 0..n-1 of x in ascending order of value, rows of equal value in row order (-0.0 before
// +0.0); n must fit 32 bits. The growth engine orders each covariate once per tree with it.
void stable_value_order(const double* x, std::int64_t n, std::int32_t* order);

// Distinct values of x(1..n) into vals(1..nval) when vals is not null (x is left unchanged);
// returns nval, 1 when n <= 0 (then nothing is read or written).
std::int64_t distinct_values(const double* x, std::int64_t n, double* vals);

}  // namespace kelvora

// Exported copies, one per analysis family; every name is a C symbol with the parameters below.
// clang-format off
#define KELVORA_DATASORT_NAMES(X)                                                   \
  X(datasort_) X(cvdatasort_) X(threetreesdatasort_) X(threetreesttcvdatasort_)     \
  X(threetreesbootcvdatasort_) X(threetreesbootdatasort_) X(threetreestcdatasort_)  \
  X(threetreesbsdatasort_) X(spdatasort_) X(threetreesspdatasort_)
#define KELVORA_DATAVAL_NAMES(X)                                                    \
  X(dataval_) X(cvdataval_) X(threetreesdataval_) X(threetreesttcvdataval_)         \
  X(threetreesbootcvdataval_) X(threetreesbootdataval_) X(threetreestcdataval_)     \
  X(spdataval_) X(threetreesspdataval_)
#define KELVORA_DATASUM_NAMES(X)                                                    \
  X(datasum_) X(cvdatasum_) X(threetreesdatasum_) X(threetreesttcvdatasum_)         \
  X(threetreesbootcvdatasum_) X(threetreesbootdatasum_) X(threetreestcdatasum_)     \
  X(threetreesbsdatasum_) X(spdatasum_) X(threetreesspdatasum_)
#define KELVORA_DATASUMVAL_NAMES(X) X(datasumval_) X(cvdatasumval_)

#define KELVORA_DATASORT_PARAMS double* x, const int* lo, const int* hi
#define KELVORA_DATAVAL_PARAMS const double* x, const int* n, double* vals, \
  [[maybe_unused]] const int* spare
#define KELVORA_DATASUM_PARAMS const double* x, const int* n, int* nval
#define KELVORA_DATASUMVAL_PARAMS const double* x, const int* n, int* nval, double* vals
// clang-format on

#define KELVORA_DECLARE(name) KELVORA_API void name(KELVORA_DATASORT_PARAMS);
KELVORA_DATASORT_NAMES(KELVORA_DECLARE)
#undef KELVORA_DECLARE
#define KELVORA_DECLARE(name) KELVORA_API void name(KELVORA_DATAVAL_PARAMS);
KELVORA_DATAVAL_NAMES(KELVORA_DECLARE)
#undef KELVORA_DECLARE
#define KELVORA_DECLARE(name) KELVORA_API void name(KELVORA_DATASUM_PARAMS);
KELVORA_DATASUM_NAMES(KELVORA_DECLARE)
#undef KELVORA_DECLARE
#define KELVORA_DECLARE(name) KELVORA_API void name(KELVORA_DATASUMVAL_PARAMS);
KELVORA_DATASUMVAL_NAMES(KELVORA_DECLARE)
#undef KELVORA_DECLARE
