// The polling state of an interruptible call: a counter, the clock, and the host's answer at
// most once per interval.
#include "kelvora/interrupt.h"

#include "kelvora/hostjump.h"

namespace kelvora {

constinit thread_local InterruptScope* active_interrupt_scope = nullptr;
constinit thread_local void* active_unwind_token = nullptr;

InterruptScope::InterruptScope(std::chrono::steady_clock::duration interval) noexcept
    : interval_(interval), outer_(active_interrupt_scope) {
  active_interrupt_scope = this;
}

InterruptScope::~InterruptScope() { active_interrupt_scope = outer_; }

void InterruptScope::look() {
  const auto now = std::chrono::steady_clock::now();
  if (asked_once_ && now - asked_ < interval_) return;
  asked_once_ = true;
  asked_ = now;
  host_check_interrupt();
}

}  // namespace kelvora
