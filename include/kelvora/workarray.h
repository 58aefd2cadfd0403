// Work arrays of the library's routines: the size is computed in 64 bits, a request below one
// element still obtains one byte, and failure ends the process with the library's diagnostic
// (exit status 1 for a failed allocation, 2 for a size that does not fit in memory arithmetic).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <source_location>

namespace kelvora {

// Writes the allocation diagnostic naming the source unit and line, then exits with status 1.
[[noreturn]] void fatal_allocation(unsigned long bytes, int err, unsigned line);
// Writes the overflow diagnostic, then exits with status 2.
[[noreturn]] void fatal_overflow();

// Bytes for `count` elements of `elem` bytes; a count below one gives one byte.
std::size_t work_bytes(std::int64_t count, std::size_t elem);

// Raw storage for a work array; never returns null.
void* work_allocate(std::int64_t count, std::size_t elem, unsigned line);

template <class T>
class WorkArray {
 public:
  explicit WorkArray(std::int64_t count,
                     std::source_location where = std::source_location::current())
      : p_(static_cast<T*>(work_allocate(count, sizeof(T), where.line()))),
        n_(count > 0 ? count : 0) {}
  ~WorkArray() { std::free(p_); }
  WorkArray(const WorkArray&) = delete;
  WorkArray& operator=(const WorkArray&) = delete;
  WorkArray(WorkArray&& o) noexcept : p_(o.p_), n_(o.n_) {
    o.p_ = nullptr;
    o.n_ = 0;
  }
  WorkArray& operator=(WorkArray&& o) noexcept {
    if (this != &o) {
      std::free(p_);
      p_ = o.p_;
      n_ = o.n_;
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
  void fill(const T& v) {
    for (std::int64_t i = 0; i < n_; ++i) p_[i] = v;
  }

 private:
  T* p_;
  std::int64_t n_;
};

}  // namespace kelvora
