// The choice of the lane kernels' instruction path at run time.
#include "engine/lanes.h"

namespace kelvora {

bool lane_path_runs(LanePath path) {
  if (path == LanePath::Portable) return true;
#if defined(__x86_64__) && defined(__GNUC__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

LanePath widest_lane_path() {
  return lane_path_runs(LanePath::Avx2) ? LanePath::Avx2 : LanePath::Portable;
}

}  // namespace kelvora
