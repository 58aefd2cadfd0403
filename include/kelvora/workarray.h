// Work arrays of the library's routines: the size is computed in 64 bits, a request below one
// element still obtains one byte, and a failure produces the library's diagnostic ("Error
// allocating N bytes", or the overflow text for a size that does not fit in memory arithmetic).
// Inside a registered routine the diagnostic unwinds the routine's work and reaches the host as
// an error; anywhere else it ends the process (status 1, or 2 for the overflow).
//
// The kernel grants requests far beyond what it can back and kills the process once the memory
// is touched, so inside a registered routine a request that would take the call's work past what
// the machine can give (kelvora/memory.h) fails as one that could not be obtained.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <source_location>

#include "kelvora/interrupt.h"

namespace kelvora {

// The diagnostic of a work array that could not be obtained, and the exit status that goes with
// it. The text lives in the object: reporting it needs no further memory.
class AllocationFailure {
 public:
  static constexpr std::size_t kCapacity = 192;
  AllocationFailure(int status, const char* format, ...) noexcept
      __attribute__((format(printf, 3, 4)));
  const char* text() const noexcept { return text_; }
  int status() const noexcept { return status_; }

 private:
  char text_[kCapacity];
  int status_;
};

// While a scope is open on this thread a failed work array throws its AllocationFailure, for the
// entry point that opened the scope to catch; outside every scope it writes the diagnostic and
// ends the process. Only the entry points of registered routines open one (see entry.h): the
// other exported names have no way to report a failure to their caller.
class FailureScope {
 public:
  FailureScope() noexcept;
  ~FailureScope();
  FailureScope(const FailureScope&) = delete;
  FailureScope& operator=(const FailureScope&) = delete;

 private:
  bool outer_;
};

// Whether a FailureScope is open on this thread: a registered routine is running.
bool in_failure_scope() noexcept;

// Reports the failure: throws it inside a FailureScope, else writes its text and exits with its
// status.
[[noreturn]] void fail(const AllocationFailure& failure);
// The allocation diagnostic naming the source unit and line (status 1).
[[noreturn]] void fail_allocation(unsigned long bytes, int err, unsigned line);
// The overflow diagnostic (status 2).
[[noreturn]] void fail_overflow();

// Bytes for `count` elements of `elem` bytes; a count below one gives one byte.
std::size_t work_bytes(std::int64_t count, std::size_t elem);

// Raw storage of `bytes` (work_bytes) for a work array; never returns null. work_release gives it
// back.
void* work_allocate(std::size_t bytes, unsigned line);
void work_release(void* p, std::size_t bytes) noexcept;

template <class T>
class WorkArray {
 public:
  explicit WorkArray(std::int64_t count,
                     std::source_location where = std::source_location::current())
      : bytes_(work_bytes(count, sizeof(T))),
        p_(static_cast<T*>(work_allocate(bytes_, where.line()))),
        n_(count > 0 ? count : 0) {}
  ~WorkArray() { work_release(p_, bytes_); }
  WorkArray(const WorkArray&) = delete;
  WorkArray& operator=(const WorkArray&) = delete;
  WorkArray(WorkArray&& o) noexcept : bytes_(o.bytes_), p_(o.p_), n_(o.n_) {
    o.bytes_ = 0;
    o.p_ = nullptr;
    o.n_ = 0;
  }
  WorkArray& operator=(WorkArray&& o) noexcept {
    if (this != &o) {
      work_release(p_, bytes_);
      bytes_ = o.bytes_;
      p_ = o.p_;
      n_ = o.n_;
      o.bytes_ = 0;
      o.p_ = nullptr;
      o.n_ = 0;
    }
    return *this;
  }

  T* data() { return p_; }
  const T* data() const { return p_; }
  std::int64_t size() const { return n_; }
  T& operator[](std::int64_t i) { return p_[i]; }
  const T& operator[](std::int64_t i) const { return p_[i]; }
  // 1-based access, as the routines' descriptions number their entries.
  T& at1(std::int64_t i) { return p_[i - 1]; }
  // In blocks with a poll between them: a table of every node slot of a deep tree takes seconds
  // to fill.
  void fill(const T& v) { fill_in_blocks(p_, n_, v); }

 private:
  std::size_t bytes_;
  T* p_;
  std::int64_t n_;
};

}  // namespace kelvora
