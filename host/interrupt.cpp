// The bridge to R's user interrupts and errors: a test for a pending interrupt that never
// long-jumps across the library's frames, and R's own interrupt and error, raised by the entry
// points once their work has unwound.
#define R_NO_REMAP
#include "kelvora/interrupt.h"

#include <R_ext/Utils.h>
#include <Rinternals.h>

#include "kelvora/entry.h"

// R's interrupt: signals the "interrupt" condition and jumps to the top level. R's public
// headers declare it with the interrupt-suspension macros of R_ext/GraphicsDevice.h.
extern "C" void Rf_onintr(void);

namespace {

void check_user_interrupt(void*) { R_CheckUserInterrupt(); }

}  // namespace

namespace kelvora {

// R_CheckUserInterrupt long-jumps when an interrupt is pending (or a time limit has passed);
// R_ToplevelExec ends that jump in its own context and reports it as FALSE.
bool host_interrupt_pending() { return R_ToplevelExec(check_user_interrupt, nullptr) == FALSE; }

void host_signal_interrupt() { Rf_onintr(); }

// R copies the message into its own buffer before it jumps.
void host_signal_error(const char* text) { Rf_error("%s", text); }

}  // namespace kelvora
