// Choice of tree triples for the three-trees method: among candidate trees, the triples whose
// averaged fits have the smallest squared error and, separately, the triples whose partitions of
// the subjects agree least (the adjusted Rand index of two trees' terminal nodes).
#pragma once

#include <cstdint>

#include "kelvora/export.h"

namespace kelvora {

// Adjusted Rand index of the subject partitions that two labelings of n rows give, subject s
// read at its first row (s-1)*ntime+1. Only the subjects whose first row lies within the n rows
// count (nsubj is clamped to them); fewer than two subjects give NaN. Labels are compared for
// equality only, so any int is a label. ntime < 1: returns false and writes nothing.
bool adjusted_rand_index(std::int64_t nsubj, std::int64_t ntime, const int* labelsa,
                         const int* labelsb, std::int64_t n, double* ari);

// How the triple search skips the squared errors it can prove too large for the error list. The
// lists are the same bit for bit either way; `automatic` skips when there are many more triples
// than rows in the lists.
enum class ErrorScreening { automatic, never, always };

// The error and diversity lists of F triples among the E trees (fitmat, termmat: n x E), rows
// grouped by subject in blocks of ntime. F < 1 or ntime < 1: nothing is written. E < 3 or n <= 1:
// the lists' initial rows.
void choose_tree_triples(const double* fitmat, const int* termmat, std::int64_t n, std::int64_t E,
                         std::int64_t ntime, const double* y, std::int64_t F, int* tripleidx,
                         double* errlist, double* divlist,
                         ErrorScreening screening = ErrorScreening::automatic);

}  // namespace kelvora

KELVORA_API void threetreesrandindex_(const int* nsubj, const int* ntime, const int* labelsa,
                                      const int* labelsb, const int* n, double* ari);
