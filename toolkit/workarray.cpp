// The allocation behind every work array of the library, and the report of a failure: thrown to
// the registered routine that is running, or written out before the process ends.
#include "kelvora/workarray.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace kelvora {

namespace {
constinit thread_local bool failure_scope_open = false;
}  // namespace

AllocationFailure::AllocationFailure(int status, const char* format, ...) noexcept
    : status_(status) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(text_, kCapacity, format, args);
  va_end(args);
}

FailureScope::FailureScope() noexcept : outer_(failure_scope_open) { failure_scope_open = true; }

FailureScope::~FailureScope() { failure_scope_open = outer_; }

void fail(const AllocationFailure& failure) {
  if (failure_scope_open) throw failure;
  std::fprintf(stderr, "%s\n", failure.text());
  std::fflush(stderr);
  std::exit(failure.status());
}

void fail_allocation(unsigned long bytes, int err, unsigned line) {
  fail(AllocationFailure(1, "At line %u of file kelvora_program\nError allocating %lu bytes: %s",
                         line, bytes, std::strerror(err)));
}

void fail_overflow() {
  fail(AllocationFailure(2, "Integer overflow when calculating the amount of memory to allocate"));
}

std::size_t work_bytes(std::int64_t count, std::size_t elem) {
  if (count < 1) return 1;
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (static_cast<std::uint64_t>(count) > limit / elem) fail_overflow();
  return static_cast<std::size_t>(count) * elem;
}

void* work_allocate(std::int64_t count, std::size_t elem, unsigned line) {
  const std::size_t bytes = work_bytes(count, elem);
  errno = 0;
  void* p = std::malloc(bytes);
  if (p == nullptr)
    fail_allocation(static_cast<unsigned long>(bytes), errno ? errno : ENOMEM, line);
  return p;
}

}  // namespace kelvora
