// The bridge to R's user interrupts and errors. The library asks R whether an interrupt is
// pending from inside its work, under R's unwind protection: when R signals a condition there (an
// interrupt, the error of a time limit that has passed) and a handler resumes, the work goes on;
// when R jumps (no handler, an exiting handler, a restart), the jump is held until the work has
// unwound and the entry point resumes it unchanged. Errors of the library's own are raised by
// the entry points once their work has unwound.
#define R_NO_REMAP
#include "kelvora/interrupt.h"

#include <R_ext/Utils.h>
#include <Rinternals.h>

#include "host/protect.h"
#include "kelvora/entry.h"

namespace kelvora {

void host_check_interrupt() { call_protected(R_CheckUserInterrupt); }

// R copies the message into its own buffer before it jumps.
void host_signal_error(const char* text) { Rf_error("%s", text); }

}  // namespace kelvora
