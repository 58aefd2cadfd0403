// Scores a fold tree at every value of the full-data tree's gamma grid: the fold tree's own
// weakest-link sequence is walked, each subtree scored on the held-out rows, and every grid
// value mapped onto the subtree left after removing the links below it.
#pragma once

#include <cstdint>

namespace kelvora {

// The entries of a gamma grid of `ncand` entries that can be chosen: entry 1 and the entries
// before the first 0.0 from entry 2 on. Every later entry scores 0 in every fold, which makes it
// ineligible in every driver's choice, so tables of the entries in use choose as whole-grid
// tables do. Reads entries 2..ncand at most.
std::int64_t grid_in_use(const double* gammagrid, std::int64_t ncand);

// candloss and (when not null) candr2 receive the scores of the first `nwrite` grid entries, or
// of all 2^(maxdepth-1) - 1 when nwrite is negative or larger; an entry from the grid's end on
// scores 0. maxdepth outside 2..31: nothing is written.
void best_pruning(std::int64_t ntrain, std::int64_t ntest, int maxdepth, const int* nodemat,
                  const int* testnodemat, const double* splitstat, int ntime,
                  const double* traindata, const double* testdata, const double* gammagrid,
                  double* candloss, double* candr2, std::int64_t nwrite = -1);

}  // namespace kelvora
