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
#include <string>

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

// A value from a memory.stat file ("key value" lines), 0 when it is not there.
std::uint64_t stat_value(const std::string& path, const char* key) {
  std::uint64_t v = 0;
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    char name[64];
    std::uint64_t x = 0;
    while (std::fscanf(f, "%63s %" SCNu64, name, &x) == 2) {
      if (std::strcmp(name, key) == 0) {
        v = x;
        break;
      }
    }
    std::fclose(f);
  }
  return v;
}

// The room a memory control group leaves: its limit less what its processes use, not counting
// the file cache that the kernel reclaims first (inactive files). The process's own group and
// each group above it limit it; the smallest room counts. `root` is the hierarchy's mount, `own`
// the process's group in it (from /proc/self/cgroup); a group that is not visible (a container's
// own view) is passed over.
struct CgroupFiles {
  const char *limit, *usage, *inactive;
};
std::uint64_t cgroup_room(const std::string& root, std::string own, const CgroupFiles& files) {
  std::uint64_t room = kUnknown;
  for (;;) {
    const std::string dir = root + own;
    const std::uint64_t used = read_number((dir + "/" + files.usage).c_str());
    if (used != kUnknown) {
      const std::uint64_t cache = stat_value(dir + "/memory.stat", files.inactive);
      room = std::min(room, headroom(read_number((dir + "/" + files.limit).c_str()),
                                     used > cache ? used - cache : 0));
    }
    if (own.empty() || own == "/") break;
    const std::size_t slash = own.find_last_of('/');
    own = slash == std::string::npos || slash == 0 ? std::string("/") : own.substr(0, slash);
  }
  return room;
}

// The room left by the memory control groups of the process, version 2 and version 1.
std::uint64_t control_group_room() {
  std::FILE* f = std::fopen("/proc/self/cgroup", "r");
  if (f == nullptr) return kUnknown;
  std::uint64_t room = kUnknown;
  char line[4096];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string entry(line);
    if (!entry.empty() && entry.back() == '\n') entry.pop_back();
    const std::size_t a = entry.find(':'), b = entry.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    const std::string controllers = entry.substr(a + 1, b - a - 1), path = entry.substr(b + 1);
    if (controllers.empty()) {
      room = std::min(room, cgroup_room("/sys/fs/cgroup", path,
                                        {"memory.max", "memory.current", "inactive_file"}));
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      room = std::min(room, cgroup_room("/sys/fs/cgroup/memory", path,
                                        {"memory.limit_in_bytes", "memory.usage_in_bytes",
                                         "total_inactive_file"}));
    }
  }
  std::fclose(f);
  return room;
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
  return std::min(cap, control_group_room());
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
