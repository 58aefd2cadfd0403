// The library's interrupt and error bridge for benchmarks: no host, so no interrupt is ever
// pending (the polls still run, so the timings include their cost), an error ends the program
// with its message, and the stand-in generator never refuses its state, so no jump is resumed.
#include <cstdio>
#include <cstdlib>

#include "kelvora/entry.h"
#include "kelvora/interrupt.h"

namespace kelvora {

void host_check_interrupt() {}
void host_signal_error(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::exit(1);
}
void host_resume_jump(void*) { std::abort(); }
void* host_new_unwind_token() { return nullptr; }
void host_release_unwind_token(void*) {}

}  // namespace kelvora
