// Pruning at gamma (registered, and the fold variant that carries the held-out rows along) and
// the gamma grid of a tree's weakest-link sequence.
#include "engine/pruning.h"

#include <algorithm>

#include "engine/prunestep.h"
#include "kelvora/entry.h"
#include "kelvora/export.h"
#include "kelvora/heap.h"
#include "kelvora/interrupt.h"
#include "kelvora/memory.h"
#include "kelvora/routines.h"

namespace kelvora {

void prune_at_gamma(int rootonly, std::int64_t n, double gamma, int prunemode,
                    bool gate_nonpositive, int maxdepth, const int* nodemat,
                    const double* splitstat, int* prunednodemat, const int* second,
                    std::int64_t n2, int* prunedsecond) {
  if (maxdepth < 2 || maxdepth > 31) return;
  const bool has_second = second != nullptr;
  auto unchanged = [&] {
    copy_tree(nodemat, prunednodemat, n, maxdepth);
    if (has_second) copy_tree(second, prunedsecond, n2, maxdepth);
  };
  if ((gate_nonpositive && gamma <= 0.0) || rootonly == 1) return unchanged();
  const bool threshold = prunemode == -1;
  const bool exact = prunemode == 1;
  PruneWalk walk(nodemat, n, maxdepth, splitstat, second, n2);
  auto current = [&] {
    copy_tree(walk.tree(), prunednodemat, n, maxdepth);
    if (has_second) copy_tree(walk.second(), prunedsecond, n2, maxdepth);
  };
  // A tree without an internal node (no rows, or already cut to the root) has no link to cut.
  if (!walk.census()) return current();
  std::int64_t v = 0;
  double g = 0.0;
  walk.weakest(&v, &g);
  if (threshold && g > gamma) return unchanged();
  // A cut that changes nothing would be found again at every step: the walk ends there.
  if (!walk.cut(v)) return current();
  if (exact && g == gamma) return current();
  for (;;) {
    const bool internal = walk.census();
    if (walk.ntotal() == 1) {
      root_only(prunednodemat, n, maxdepth);
      if (has_second) root_only(prunedsecond, n2, maxdepth);
      return;
    }
    if (!internal) return current();
    walk.weakest(&v, &g);
    if (threshold && g > gamma) return current();
    if (!walk.cut(v)) return current();
    if (exact && g == gamma) return current();
  }
}

void gamma_grid(int rootonly, std::int64_t n, double alpha, double gamma, int cvmode,
                int maxdepth, const int* nodemat, const double* splitstat, double* gammagrid) {
  if (maxdepth < 2 || maxdepth > 31) return;
  const std::int64_t ncand = ncand_of(maxdepth);
  const bool gate_open = !(rootonly == 1 || alpha < 1.0 || gamma >= 0.0 || cvmode == -1);
  // A depth whose walk would not fit ends the call before the grid is touched.
  if (gate_open) require_depth_work(maxdepth, PruneWalk::kBytesPerSlot);
  // Entry 2 belongs to the grid even when ncand is 1: a closed gate clears it too, so a buffer
  // reused from a grown tree never comes back with that tree's first link.
  fill_in_blocks(gammagrid, std::max<std::int64_t>(ncand, 2), 0.0);
  if (!gate_open) return;
  PruneWalk walk(nodemat, n, maxdepth, splitstat);
  if (!walk.census()) return;
  std::int64_t v = 0;
  double g = 0.0;
  walk.weakest(&v, &g);
  // A cut that removes nothing is no step of the sequence, and would repeat to the grid's end.
  // Entry 2 is the first step's in every case (also for a single-candidate grid): no step, 0.
  if (!walk.cut(v)) {
    gammagrid[1] = 0.0;
    return;
  }
  gammagrid[1] = g;
  for (std::int64_t k = 3; k <= ncand; ++k) {
    const bool internal = walk.census();
    if (walk.ntotal() == 1 || !internal) return;
    walk.weakest(&v, &g);
    if (!walk.cut(v)) return;
    gammagrid[k - 1] = g;
  }
}

}  // namespace kelvora

// Pruning at gamma under a chosen stop rule.
#define KELVORA_GAMMAPRUNE_NAMES(X) X(gammatreepruning_) X(threetreesgammatreepruning_)
#define KELVORA_DEFINE(name)                                                               \
  KELVORA_API void name(const int* rootonly, const int* n, const double* gamma,            \
                        const int* prunemode, const int* maxdepth, const int* nodemat,     \
                        const double* splitstat, int* prunednodemat) {                     \
    kelvora::registered_routine([&] {                                                      \
      kelvora::prune_at_gamma(*rootonly, *n, *gamma, *prunemode, true, *maxdepth, nodemat, \
                              splitstat, prunednodemat);                                   \
    });                                                                                    \
  }
KELVORA_GAMMAPRUNE_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE

// The fold variant: threshold rule, the held-out rows cut at the same nodes.
#define KELVORA_FOLDPRUNE_NAMES(X) X(cvgammatreepruning_) X(threetreesttcvgammatreepruning_)
#define KELVORA_DEFINE(name)                                                                   \
  KELVORA_API void name(const int* rootonly, const int* ntrain, const int* ntest,             \
                        const double* gamma, const int* maxdepth, const int* nodemat,         \
                        const int* testnodemat, const double* splitstat, int* prunednodemat,  \
                        int* prunedtestnodemat) {                                             \
    kelvora::prune_at_gamma(*rootonly, *ntrain, *gamma, -1, false, *maxdepth, nodemat,        \
                            splitstat, prunednodemat, testnodemat, *ntest,                    \
                            prunedtestnodemat);                                               \
  }
KELVORA_FOLDPRUNE_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE

// The gamma grid of a grown tree.
#define KELVORA_GAMMAGRID_NAMES(X) \
  X(cvtreepruning_) X(threetreescvtreepruning_) X(threetreesbootcvtreepruning_)
#define KELVORA_DEFINE(name)                                                                     \
  KELVORA_API void name(const int* rootonly, const int* n, const double* alpha,                  \
                        const double* gamma, const int* cvmode, const int* maxdepth,             \
                        const int* nodemat, const double* splitstat, double* gammagrid) {        \
    kelvora::registered_routine([&] {                                                            \
      kelvora::gamma_grid(*rootonly, *n, *alpha, *gamma, *cvmode, *maxdepth, nodemat, splitstat, \
                          gammagrid);                                                            \
    });                                                                                          \
  }
KELVORA_GAMMAGRID_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE
