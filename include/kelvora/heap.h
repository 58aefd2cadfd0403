// Heap numbering of a tree's nodes: root 1, the children of node k are 2k and 2k+1, level L
// holds nodes 2^(L-1) .. 2^L - 1. The one home of the depth and node-count rules.
#pragma once

#include <bit>
#include <cstdint>

namespace kelvora {

// Deepest tree whose node numbers still fit a 32-bit integer (`nnodes` = 2^31 - 1).
inline constexpr int kMaxDepth = 31;

inline bool depth_in_range(int maxdepth) { return maxdepth >= 1 && maxdepth <= kMaxDepth; }
// Node slots of a tree of `maxdepth` levels, 2^maxdepth - 1, in 64 bits.
inline std::int64_t nnodes_of(int maxdepth) { return (std::int64_t{1} << maxdepth) - 1; }
// Possible internal nodes of such a tree, 2^(maxdepth-1) - 1: the length of its gamma grid.
inline std::int64_t ncand_of(int maxdepth) { return nnodes_of(maxdepth - 1); }
// Level of a node number v >= 1: the L with 2^(L-1) <= v < 2^L.
inline int node_level(std::int64_t v) { return std::bit_width(static_cast<std::uint64_t>(v)); }

}  // namespace kelvora
