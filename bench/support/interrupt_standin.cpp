// The library's interrupt bridge for benchmarks: no host, so no interrupt is ever pending. The
// polls still run, so the timings include their cost.
#include "kelvora/interrupt.h"

namespace kelvora {

bool host_interrupt_pending() { return false; }
void host_signal_interrupt() {}

}  // namespace kelvora
