// The wrapped malloc of the unit tests: the real one, except for the one refusal a test arms.
#include "support/failing_malloc.h"

#include <cerrno>
#include <cstddef>

extern "C" void* __real_malloc(std::size_t size);

namespace {
long countdown = -1;  // calls still served before the refusal; negative: never refuse
long counted = 0;
bool refused = false;
}  // namespace

namespace failing_malloc {
void fail_after(long count) {
  countdown = count;
  counted = 0;
  refused = false;
}
bool disarm() {
  countdown = -1;
  return refused;
}
long calls() { return counted; }
}  // namespace failing_malloc

extern "C" void* __wrap_malloc(std::size_t size) {
  ++counted;
  if (countdown >= 0 && countdown-- == 0) {
    refused = true;
    errno = ENOMEM;
    return nullptr;
  }
  return __real_malloc(size);
}
