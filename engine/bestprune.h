// Scores a fold tree at every value of the full-data tree's gamma grid: the fold tree's own
// weakest-link sequence is walked, each subtree scored on the held-out rows, and every grid
// value mapped onto the subtree left after removing the links below it.
#pragma once

#include <cstdint>

namespace kelvora {

// candloss and (when not null) candr2 receive 2^(maxdepth-1) - 1 entries. maxdepth outside
// 2..31: nothing is written.
void best_pruning(std::int64_t ntrain, std::int64_t ntest, int maxdepth, const int* nodemat,
                  const int* testnodemat, const double* splitstat, int ntime,
                  const double* traindata, const double* testdata, const double* gammagrid,
                  double* candloss, double* candr2);

}  // namespace kelvora
