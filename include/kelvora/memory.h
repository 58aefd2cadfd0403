// What the machine can give a call's work, and the refusal of a tree depth whose work would not
// fit. The kernel grants a request far beyond what it can back and kills the process once the
// memory is touched; a registered routine ends with R's error instead, and R's session goes on.
#pragma once

#include <cstdint>

namespace kelvora {

// Bytes the machine can give now: the smallest of the memory the kernel reports available (with
// the swap it has left), the process's address-space limit less what it maps, and the memory
// limit of each control group the process is in (its own and those above it) less what the group
// uses beyond the file cache the kernel reclaims first, where such limits are set.
std::uint64_t machine_capacity();

// Inside a registered routine, before anything is allocated: work that grows as 2^maxdepth,
// bytes_per_slot for each of the 2^maxdepth - 1 node slots, that is more than the machine can
// give ends the call with R's error naming the depth and the bytes. A need below kDepthCheckFloor
// is not checked, and outside a registered routine nothing is.
inline constexpr std::uint64_t kDepthCheckFloor = std::uint64_t{256} << 20;
void require_depth_work(int maxdepth, std::uint64_t bytes_per_slot);

}  // namespace kelvora
