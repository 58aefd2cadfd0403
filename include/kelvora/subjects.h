// Subject and time bookkeeping of a node's rows: ids and time indices are rounded to the nearest
// integer (halves away from zero), subjects numbered 1..N in increasing id order.
#pragma once

#include <cstdint>

namespace kelvora {

// Rounds x halves away from zero into *out when the result lies in [lo, hi]; false otherwise
// (NaN included), leaving *out untouched.
bool round_in_range(double x, std::int64_t lo, std::int64_t hi, std::int64_t* out);

// Largest rounded value of x(1..m); every entry must round into 1..INT32_MAX.
int largest_rounded(const double* x, std::int64_t m);

// Numbers the distinct rounded ids 1..N in increasing id order and writes every row's number to
// subj (m entries); returns N. Every id must round into 1..INT32_MAX. The work is proportional to
// the rows, not to the largest id.
int number_subjects(const double* ids, std::int64_t m, std::int32_t* subj);

}  // namespace kelvora
