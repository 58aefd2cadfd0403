// The fatal diagnostics and the allocation behind every work array of the library.
#include "kelvora/workarray.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace kelvora {

void fatal_allocation(unsigned long bytes, int err, unsigned line) {
  std::fprintf(stderr, "At line %u of file kelvora_program\nError allocating %lu bytes: %s\n",
               line, bytes, std::strerror(err));
  std::fflush(stderr);
  std::exit(1);
}

void fatal_overflow() {
  std::fputs("Integer overflow when calculating the amount of memory to allocate\n", stderr);
  std::fflush(stderr);
  std::exit(2);
}

std::size_t work_bytes(std::int64_t count, std::size_t elem) {
  if (count < 1) return 1;
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (static_cast<std::uint64_t>(count) > limit / elem) fatal_overflow();
  return static_cast<std::size_t>(count) * elem;
}

void* work_allocate(std::int64_t count, std::size_t elem, unsigned line) {
  const std::size_t bytes = work_bytes(count, elem);
  errno = 0;
  void* p = std::malloc(bytes);
  if (p == nullptr) fatal_allocation(static_cast<unsigned long>(bytes), errno ? errno : ENOMEM, line);
  return p;
}

}  // namespace kelvora
