// What the machine can give a call's work, read from the kernel (Linux's /proc and control-group
// files; elsewhere the physical memory), and the refusal of a depth whose work would not fit.
#include "kelvora/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include "kelvora/heap.h"
#include "kelvora/workarray.h"

namespace kelvora {
namespace {

constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

// The first number in a file (a control group's "max" reads as no limit).
std::uint64_t read_number(const char* path) {
  std::uint64_t v = kUnknown;
  if (std::FILE* f = std::fopen(path, "r")) {
    if (std::fscanf(f, "%" SCNu64, &v) != 1) v = kUnknown;
    std::fclose(f);
  }
  return v;
}

// MemAvailable plus SwapFree of /proc/meminfo, in bytes.
std::uint64_t available_memory() {
  std::FILE* f = std::fopen("/proc/meminfo", "r");
  if (f == nullptr) return kUnknown;
  std::uint64_t avail = kUnknown, swapfree = 0, kb = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "MemAvailable: %" SCNu64, &kb) == 1) avail = kb * 1024;
    if (std::sscanf(line, "SwapFree: %" SCNu64, &kb) == 1) swapfree = kb * 1024;
  }
  std::fclose(f);
  return avail == kUnknown ? kUnknown : avail + swapfree;
}

std::uint64_t headroom(std::uint64_t limit, std::uint64_t used) {
  if (limit == kUnknown || used == kUnknown) return kUnknown;
  return limit > used ? limit - used : 0;
}

}  // namespace

std::uint64_t machine_capacity() {
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  std::uint64_t cap = available_memory();
  if (cap == kUnknown) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    if (pages > 0) cap = static_cast<std::uint64_t>(pages) * page;
  }
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
    const std::uint64_t mapped = read_number("/proc/self/statm");
    cap = std::min(cap, headroom(as.rlim_cur, mapped == kUnknown ? 0 : mapped * page));
  }
  // Control groups, version 2 and version 1.
  cap = std::min(cap, headroom(read_number("/sys/fs/cgroup/memory.max"),
                               read_number("/sys/fs/cgroup/memory.current")));
  cap = std::min(cap, headroom(read_number("/sys/fs/cgroup/memory/memory.limit_in_bytes"),
                               read_number("/sys/fs/cgroup/memory/memory.usage_in_bytes")));
  return cap;
}

void require_depth_work(int maxdepth, std::uint64_t bytes_per_slot) {
  if (!in_failure_scope() || maxdepth < 1 || maxdepth > 31) return;
  const auto slots = static_cast<std::uint64_t>(nnodes_of(maxdepth));
  const std::uint64_t need = slots * bytes_per_slot;
  if (need < kDepthCheckFloor) return;
  const std::uint64_t cap = machine_capacity();
  if (need <= cap) return;
  fail(AllocationFailure(1,
                         "maxdepth %d needs %" PRIu64 " bytes of work (%" PRIu64
                         " for each of its 2^%d - 1 node slots), more than the %" PRIu64
                         " bytes this machine can give",
                         maxdepth, need, bytes_per_slot, maxdepth, cap));
}

}  // namespace kelvora
