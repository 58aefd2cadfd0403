// The weakest-link walk over working copies of a tree, built from the census, weakest-link and
// cut primitives.
#include "engine/prunestep.h"

#include <utility>

#include "kelvora/interrupt.h"
#include "kelvora/memory.h"
#include "kelvora/weakestlink.h"

namespace kelvora {
namespace {

std::int64_t checked_slots(int maxdepth) {
  require_depth_work(maxdepth, PruneWalk::kBytesPerSlot);
  return nnodes_of(maxdepth);
}

}  // namespace

PruneWalk::PruneWalk(const int* nodemat, std::int64_t n, int maxdepth, const double* splitstat,
                     const int* second, std::int64_t n2)
    : D_(maxdepth), n_(n < 0 ? 0 : n), n2_(second != nullptr && n2 > 0 ? n2 : 0),
      nnodes_(checked_slots(maxdepth)), has_second_(second != nullptr),
      cur_(n_ * maxdepth), tmp_(n_ * maxdepth), cur2_(n2_ * maxdepth), tmp2_(n2_ * maxdepth),
      ss_(nnodes_), sstmp_(nnodes_), isinternal_(nnodes_), internalid_(nnodes_) {
  copy_tree(nodemat, cur_.data(), n_, D_);
  if (has_second_) copy_tree(second, cur2_.data(), n2_, D_);
  move_in_blocks(ss_.data(), splitstat, nnodes_);
}

bool PruneWalk::census() {
  // The tree is the one the last census saw, so ntotal() still holds.
  if (stalled_) return false;
  int ninternal = 0, ntotal = 0;
  terminalnodecount(cur_.data(), static_cast<int>(n_), D_, &ninternal, isinternal_.data(),
                    internalid_.data(), &ntotal);
  ntotal_ = ntotal;
  ninternal_ = ninternal;
  return ninternal > 0;
}

void PruneWalk::weakest(std::int64_t* node, double* mean) {
  int id = 0;
  double wm = 0.0;
  weaknode(D_, ss_.data(), internalid_.data(), &id, &wm);
  *node = id;
  *mean = wm;
}

bool PruneWalk::cut(std::int64_t node) {
  pruntreemat(cur_.data(), D_, static_cast<int>(n_), static_cast<int>(node), ss_.data(),
              sstmp_.data(), tmp_.data());
  // Compared bit for bit: a cut only ever zeroes entries, so every cut that changes a bit brings
  // the walk closer to its end, and a NaN statistic that a cut leaves alone is no change.
  const bool changed = !same_bytes_in_blocks(cur_.data(), tmp_.data(), n_ * D_) ||
                       !same_bytes_in_blocks(ss_.data(), sstmp_.data(), nnodes_);
  if (!changed) {
    stalled_ = true;
    return false;
  }
  std::swap(cur_, tmp_);
  std::swap(ss_, sstmp_);
  if (has_second_) {
    pruntreemattest(cur2_.data(), D_, static_cast<int>(n2_), static_cast<int>(node),
                    tmp2_.data());
    std::swap(cur2_, tmp2_);
  }
  return true;
}

void root_only(int* nodemat, std::int64_t n, int maxdepth) {
  if (n < 1) return;
  fill_in_blocks(nodemat, n * maxdepth, 0);
  fill_in_blocks(nodemat, n, 1);
}

void copy_tree(const int* from, int* to, std::int64_t n, int maxdepth) {
  move_in_blocks(to, from, n * maxdepth);
}

}  // namespace kelvora
