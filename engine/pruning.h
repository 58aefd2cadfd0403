// Weakest-link pruning of a grown tree: at a threshold gamma, and the whole sequence as the
// gamma grid that cross-validation chooses from.
#pragma once

#include <cstdint>

namespace kelvora {

// Prunes nodemat (n x maxdepth) at gamma. prunemode -1 cuts links while their values do not
// exceed gamma, 1 cuts up to the first link equal to gamma. With gate_nonpositive a gamma of 0
// or less returns the tree unchanged before any census. When second is not null, the second
// row set's matrix (n2 rows) follows every cut into prunedsecond. maxdepth outside 2..31: nothing
// is written.
void prune_at_gamma(int rootonly, std::int64_t n, double gamma, int prunemode,
                    bool gate_nonpositive, int maxdepth, const int* nodemat,
                    const double* splitstat, int* prunednodemat, const int* second = nullptr,
                    std::int64_t n2 = 0, int* prunedsecond = nullptr);

// Writes the gamma grid (max(2^(maxdepth-1) - 1, 2) entries) of a grown tree; all zero unless
// rootonly is 0, alpha >= 1, gamma < 0 and cvmode != -1.
void gamma_grid(int rootonly, std::int64_t n, double alpha, double gamma, int cvmode,
                int maxdepth, const int* nodemat, const double* splitstat, double* gammagrid);

}  // namespace kelvora
