// The allocation behind every work array of the library, and the report of a failure: thrown to
// the registered routine that is running, or written out before the process ends.
#include "kelvora/workarray.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <limits>

#include "kelvora/memory.h"

namespace kelvora {

namespace {
constinit thread_local bool failure_scope_open = false;
// The bytes of work held on this thread, and what the registered routine in progress may hold at
// most (read at its first large request; 0 until then).
constinit thread_local std::uint64_t work_held = 0;
constinit thread_local std::uint64_t call_capacity = 0;
// Below this much work no call asks the kernel what it can give.
constexpr std::uint64_t kCapacityFloor = std::uint64_t{256} << 20;
}  // namespace

AllocationFailure::AllocationFailure(int status, const char* format, ...) noexcept
    : status_(status) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(text_, kCapacity, format, args);
  va_end(args);
}

FailureScope::FailureScope() noexcept : outer_(failure_scope_open) {
  failure_scope_open = true;
  if (!outer_) call_capacity = 0;
}

bool in_failure_scope() noexcept { return failure_scope_open; }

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

// Inside a registered routine, a request that takes the work held past what the machine can give
// fails as one the allocator refused: the kernel would grant it and end the process once the
// memory is touched. The work held when the capacity is read counts as already taken from it.
void* work_allocate(std::size_t bytes, unsigned line) {
  if (failure_scope_open && work_held + bytes >= kCapacityFloor) {
    if (call_capacity == 0) {
      const std::uint64_t cap = std::max<std::uint64_t>(machine_capacity(), 1);
      call_capacity = cap > UINT64_MAX - work_held ? UINT64_MAX : cap + work_held;
    }
    if (work_held + bytes > call_capacity) fail_allocation(static_cast<unsigned long>(bytes), ENOMEM, line);
  }
  errno = 0;
  void* p = std::malloc(bytes);
  if (p == nullptr)
    fail_allocation(static_cast<unsigned long>(bytes), errno ? errno : ENOMEM, line);
  work_held += bytes;
  return p;
}

void work_release(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  std::free(p);
  work_held -= bytes;
}

}  // namespace kelvora
