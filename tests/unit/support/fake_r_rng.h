// A scripted stand-in for R's generator, R's user interrupts and R's errors: unif_rand() replays
// the deviates a test queues; Rf_error() keeps its message and long-jumps to the top level that a
// test sets up (by way of every R_UnwindProtect() in between, as R does); an interrupt switch
// makes the next R_CheckUserInterrupt() signal R's interrupt, which jumps to the top level the
// same way unless a handler resumes it, and a passed time limit makes it raise R's error;
// GetRNGstate() and PutRNGstate() can be made to refuse with R's error; every entry point counts
// its calls.
#pragma once

#include <type_traits>
#include <vector>

namespace fake_r_rng {

struct Counts {
  int get = 0;
  int put = 0;
  int unif = 0;
  int checks = 0;     // R_CheckUserInterrupt calls
  int signals = 0;    // interrupts signalled by R_CheckUserInterrupt
  int errors = 0;     // Rf_error calls: errors raised to R
  int preserved = 0;  // objects kept from the collector (R_PreserveObject less R_ReleaseObject)
  int resumed = 0;    // R_ContinueUnwind calls
};

void script(std::vector<double> deviates);  // also resets the counts and the interrupt switch
const Counts& counts();
// The message of the last Rf_error() call ("" before the first).
const char* last_error();

// Runs fn(data) as R runs a call from its top level: an Rf_error() inside long-jumps back here,
// skipping every frame in between (so none may hold anything with a destructor). False when it
// did. An Rf_error() outside such a call aborts the test program.
bool run_at_top_level(void (*fn)(void*), void* data);
template <class F>
bool at_top_level(F&& f) {
  using Fn = std::remove_reference_t<F>;
  return run_at_top_level([](void* p) { (*static_cast<Fn*>(p))(); },
                          const_cast<void*>(static_cast<const void*>(&f)));
}
// Deviates not yet consumed.
std::size_t remaining();
// The user presses Ctrl-C: the next R_CheckUserInterrupt() consumes it and signals R's interrupt,
// which long-jumps to the top level (aborting the test program outside one), or, after
// resume_interrupts(), is resumed by a handler: the check then returns.
void press_interrupt();
bool interrupt_pending();
void resume_interrupts();
// A time limit has passed: the next R_CheckUserInterrupt() raises R's error kTimeLimit.
void pass_time_limit();
inline constexpr const char* kTimeLimit = "reached elapsed time limit";
// The next GetRNGstate() (or PutRNGstate()) raises R's error about a malformed .Random.seed
// instead of fetching (storing) the state.
void refuse_fetch();
void refuse_store();
// The next R_MakeUnwindCont() raises R's error kNoMemory, as R does when its heap is full.
void refuse_unwind_cont();
inline constexpr const char* kNoMemory = "cannot allocate a continuation";
// The message R gives for the refusal.
inline constexpr const char* kRefusal = "'.Random.seed' has wrong length";

}  // namespace fake_r_rng
