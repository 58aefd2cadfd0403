// A scripted stand-in for R's generator and R's user interrupts: unif_rand() replays the
// deviates a test queues, an interrupt switch makes the next R_CheckUserInterrupt() long-jump
// (as R does) to the enclosing R_ToplevelExec(), and every entry point counts its calls.
#pragma once

#include <vector>

namespace fake_r_rng {

struct Counts {
  int get = 0;
  int put = 0;
  int unif = 0;
  int toplevel = 0;  // R_ToplevelExec calls
  int checks = 0;    // R_CheckUserInterrupt calls
  int signals = 0;   // Rf_onintr calls: interrupts raised to R
};

void script(std::vector<double> deviates);  // also resets the counts and the interrupt switch
const Counts& counts();
// Deviates not yet consumed.
std::size_t remaining();
// The user presses Ctrl-C: the next R_CheckUserInterrupt() consumes it and long-jumps. A check
// outside R_ToplevelExec() would jump across C++ frames, so the double aborts instead.
void press_interrupt();
bool interrupt_pending();

}  // namespace fake_r_rng
