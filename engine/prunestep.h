// One weakest-link step at a time over a working copy of a tree (and of a second row set routed
// through it): census, weakest link, cut. Pruning at gamma, the gamma grid and the fold best
// pruning all walk the pruning sequence with it.
#pragma once

#include <cstdint>

#include "kelvora/workarray.h"

namespace kelvora {

class PruneWalk {
 public:
  // Work for each node slot of the tree: the split statistics and their copy, the census tables,
  // and the census's own table of terminal nodes. Above a few hundred megabytes the walk checks
  // that the machine can give it (kelvora/memory.h).
  static constexpr std::uint64_t kBytesPerSlot = 2 * sizeof(double) + 2 * sizeof(int) + 1;

  // Copies the tree (n x maxdepth), its split statistics and, when second is not null, the
  // second row set's node matrix (n2 x maxdepth).
  PruneWalk(const int* nodemat, std::int64_t n, int maxdepth, const double* splitstat,
            const int* second = nullptr, std::int64_t n2 = 0);

  // Census of the current tree; false when it has no internal node left (nothing to cut), and
  // from the moment a cut changed nothing: the census would then find the same weakest link
  // again and the walk would never end (a node matrix with a node outside its level's column).
  bool census();
  // After census(): the number of nodes still present (1 = only the root), and of those split.
  std::int64_t ntotal() const { return ntotal_; }
  std::int64_t ninternal() const { return ninternal_; }
  // After a successful census(): the weakest link (smallest branch mean, smallest node on ties).
  void weakest(std::int64_t* node, double* mean);
  // Removes the branch below node from the current tree(s) and clears its statistics; false
  // when neither the tree nor its split statistics changed (the walk has stalled; the current
  // tree is where it ends).
  bool cut(std::int64_t node);

  const int* tree() const { return cur_.data(); }
  const int* second() const { return cur2_.data(); }
  const double* splitstat() const { return ss_.data(); }

 private:
  int D_;
  std::int64_t n_, n2_, nnodes_;
  bool has_second_;
  WorkArray<int> cur_, tmp_, cur2_, tmp2_;
  WorkArray<double> ss_, sstmp_;
  WorkArray<int> isinternal_, internalid_;
  std::int64_t ntotal_ = 0, ninternal_ = 0;
  bool stalled_ = false;
};

// The root-only matrix: column 1 all 1, every other entry 0.
void root_only(int* nodemat, std::int64_t n, int maxdepth);
// Copies an n x maxdepth node matrix.
void copy_tree(const int* from, int* to, std::int64_t n, int maxdepth);

}  // namespace kelvora
