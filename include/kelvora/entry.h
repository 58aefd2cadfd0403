// The boundary of every registered routine. The routine's work runs with interrupts polled and
// work-array failures thrown; a failure, or a jump of the host's out of a call into it (its
// interrupt check, its generator), unwinds the work as a C++ exception (every work array is
// released on the way) to the routine's entry point, and only there, with no C++ frame of the
// library left below it, does the host raise its error or resume its own jump. No exception
// leaves the entry point, and exported names that R cannot call keep the process-ending
// diagnostic.
#pragma once

#include <cstring>
#include <string_view>
#include <type_traits>

#include "kelvora/hostjump.h"
#include "kelvora/interrupt.h"
#include "kelvora/routines.h"
#include "kelvora/workarray.h"

namespace kelvora {

// The host side (host/interrupt.cpp): raises the host's error condition with `text` as its
// message. In R it never returns.
void host_signal_error(const char* text);

namespace detail {

enum class Ending { Returned, Failed, Jumped };

struct NoFailureScope {};

// Runs body with interrupts polled and, when `failures`, work-array failures thrown; reports how
// it ended, with a failure's text or a held jump's token.
template <bool failures, class Body>
Ending run_guarded(Body& body, char (&text)[AllocationFailure::kCapacity], void** jump) noexcept {
  InterruptScope interrupts;
  [[maybe_unused]] std::conditional_t<failures, FailureScope, NoFailureScope> scope;
  try {
    body();
  } catch (const AllocationFailure& failure) {
    std::memcpy(text, failure.text(), sizeof text);
    return Ending::Failed;
  } catch (const HostJump& held) {
    *jump = held.token;
    return Ending::Jumped;
  }
  return Ending::Returned;
}

}  // namespace detail

namespace detail {

// Runs body and, once it has unwound and its scopes have closed, raises the host's error or
// resumes the host's own jump, from this frame, which holds nothing with a destructor: the host
// long-jumps out of it. Without `failures` no failure reaches here.
template <bool failures, class Body>
void guarded(Body& body) noexcept {
  char text[AllocationFailure::kCapacity];
  void* jump = nullptr;
  // The call's continuation, made before any scope opens or anything is held.
  void* const token = host_new_unwind_token();
  void* const outer = active_unwind_token;
  active_unwind_token = token;
  const Ending ending = run_guarded<failures>(body, text, &jump);
  active_unwind_token = outer;
  switch (ending) {
    case Ending::Returned:
      return host_release_unwind_token(token);
    case Ending::Failed:
      host_release_unwind_token(token);
      return host_signal_error(text);
    case Ending::Jumped:
      return host_resume_jump(jump);
  }
}

}  // namespace detail

// The boundary of a registered routine: work-array failures and the host's own jumps (an
// interrupt, a time limit, a handler's exit, a refused generator state) all reach R from the
// entry point, after the work has unwound.
template <class Body>
void registered_routine(Body&& body) noexcept {
  detail::guarded<true>(body);
}

// The interrupt boundary of an exported name that R cannot call but whose work polls: as
// registered_routine, but without a failure scope, so a work array that cannot be obtained ends
// the process as it does for any caller outside R.
template <class Body>
void interruptible(Body&& body) noexcept {
  detail::guarded<false>(body);
}

// For exported names generated from one list with names that R calls and names that it cannot:
// the boundary of a registered routine for the first, the work alone for the others.
template <bool registered, class Body>
void exported_routine(Body&& body) noexcept {
  if constexpr (registered) {
    registered_routine(body);
  } else {
    body();
  }
}

}  // namespace kelvora

// Whether `entry` (an exported name with its trailing underscore) is a registered routine.
#define KELVORA_REGISTERED_ENTRY_NAME(name, nargs, types) #name "_",
namespace kelvora::registration {
inline constexpr std::string_view kRegisteredEntries[] = {
    KELVORA_REGISTERED_ROUTINES(KELVORA_REGISTERED_ENTRY_NAME)};
constexpr bool is_registered(std::string_view entry) {
  for (std::string_view name : kRegisteredEntries) {
    if (name == entry) return true;
  }
  return false;
}
}  // namespace kelvora::registration
#undef KELVORA_REGISTERED_ENTRY_NAME
