// User interrupts of long calls. The work polls cheaply; every few milliseconds a poll asks the
// host whether the user pressed Ctrl-C (or a time limit has passed). The host raises its
// own condition there: when a handler resumes, the work goes on; when the host jumps, the jump is
// held (kelvora/hostjump.h), the work unwinds as a C++ exception (every work array is released on
// the way) to the routine's entry point, and only there, with no C++ frame left below it, is the
// host's jump resumed.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>

namespace kelvora {

// The host side (host/interrupt.cpp): the host's check for a pending interrupt. Returns when
// none is pending or a handler resumed the one raised; throws HostJump (caught only at an entry
// point: registered_routine and interruptible in entry.h) when the host jumps out of its check.
void host_check_interrupt();

// The polling state of one interruptible call, active from its construction to its end. Polls
// outside any scope do nothing, so work reached from an entry point without the guard is never
// unwound.
class InterruptScope {
 public:
  // Polls between clock readings, and the time between two questions to the host. R notices a
  // time limit only at some of its checks (every sixth, measured on R 4.2), so the interval
  // bounds how late a limit fires: six intervals. A question costs microseconds.
  static constexpr std::uint32_t kStride = 64;
  static constexpr std::chrono::milliseconds kInterval{20};

  explicit InterruptScope(std::chrono::steady_clock::duration interval = kInterval) noexcept;
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  void tick() {
    if (++count_ < kStride) return;
    count_ = 0;
    look();
  }
  // Reads the clock and asks the host when the interval has passed since the last question
  // (the first reading always asks); throws HostJump when the host jumps out of its check.
  void look();

 private:
  std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point asked_{};
  bool asked_once_ = false;
  std::uint32_t count_ = 0;
  InterruptScope* outer_;
};

// The scope of the call in progress on this thread, or null.
extern constinit thread_local InterruptScope* active_interrupt_scope;

// One small unit of a long computation (a scored candidate split): a counter, and every
// kStride units a clock reading.
inline void poll_interrupt() {
  if (InterruptScope* s = active_interrupt_scope) s->tick();
}
// One large unit (a fold of a cross-validation): a clock reading now.
inline void check_interrupt() {
  if (InterruptScope* s = active_interrupt_scope) s->look();
}

// Loops over many small units (node slots, rows, grid entries) run in blocks with a poll after
// each, so that no loop goes long without one, however deep the tree: a block is a few
// microseconds of work, or of first touches of fresh memory.
inline constexpr std::int64_t kPollBlock = std::int64_t{1} << 13;

// Calls body(first, last) on the consecutive blocks of [begin, end) in ascending order, polling
// after each: the units are visited in the order of the plain loop.
template <class Body>
void for_blocks(std::int64_t begin, std::int64_t end, Body&& body) {
  while (begin < end) {
    const std::int64_t last = end - begin > kPollBlock ? begin + kPollBlock : end;
    body(begin, last);
    poll_interrupt();
    begin = last;
  }
}

// std::fill of `count` elements with v, in blocks with a poll between them.
template <class T>
void fill_in_blocks(T* a, std::int64_t count, const T& v) {
  for_blocks(0, count, [&](std::int64_t b, std::int64_t e) { std::fill(a + b, a + e, v); });
}

// memmove of `count` elements in blocks, polling between them; overlapping ranges are copied in
// the direction that reads every element before it is overwritten.
template <class T>
void move_in_blocks(T* to, const T* from, std::int64_t count) {
  if (count <= 0 || to == from) return;
  // std::less orders pointers into different arrays too.
  if (std::less<const T*>()(to, from) || !std::less<const T*>()(to, from + count)) {
    for_blocks(0, count, [&](std::int64_t b, std::int64_t e) {
      std::memmove(to + b, from + b, static_cast<std::size_t>(e - b) * sizeof(T));
    });
    return;
  }
  for (std::int64_t e = count; e > 0;) {
    const std::int64_t b = e > kPollBlock ? e - kPollBlock : 0;
    std::memmove(to + b, from + b, static_cast<std::size_t>(e - b) * sizeof(T));
    poll_interrupt();
    e = b;
  }
}

// Whether `count` elements of a and b are equal byte for byte, compared in blocks with a poll
// between them.
template <class T>
bool same_bytes_in_blocks(const T* a, const T* b, std::int64_t count) {
  for (std::int64_t s = 0; s < count;) {
    const std::int64_t e = count - s > kPollBlock ? s + kPollBlock : count;
    if (std::memcmp(a + s, b + s, static_cast<std::size_t>(e - s) * sizeof(T)) != 0) return false;
    poll_interrupt();
    s = e;
  }
  return true;
}

}  // namespace kelvora
