// User interrupts of long calls. The work polls cheaply; every few hundred milliseconds a poll
// asks the host whether the user pressed Ctrl-C (or a time limit has passed). The host raises its
// own condition there: when a handler resumes, the work goes on; when the host jumps, the jump is
// held (kelvora/hostjump.h), the work unwinds as a C++ exception (every work array is released on
// the way) to the routine's entry point, and only there, with no C++ frame left below it, is the
// host's jump resumed.
#pragma once

#include <chrono>
#include <cstdint>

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
  // Polls between clock readings, and the time between two questions to the host.
  static constexpr std::uint32_t kStride = 64;
  static constexpr std::chrono::milliseconds kInterval{200};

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

}  // namespace kelvora
