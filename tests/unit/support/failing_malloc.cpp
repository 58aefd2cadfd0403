// The wrapped malloc and free of the unit tests: the real ones, except for the one refusal a test
// arms, with a count of the blocks still held.
#include "support/failing_malloc.h"

#include <cerrno>
#include <cstddef>

extern "C" void* __real_malloc(std::size_t size);
extern "C" void __real_free(void* p);

namespace {
long countdown = -1;  // calls still served before the refusal; negative: never refuse
long counted = 0;
bool refused = false;
long held = 0;  // blocks the wrapped malloc gave and the wrapped free has not taken back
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
long blocks_held() { return held; }
}  // namespace failing_malloc

extern "C" void* __wrap_malloc(std::size_t size) {
  ++counted;
  if (countdown >= 0 && countdown-- == 0) {
    refused = true;
    errno = ENOMEM;
    return nullptr;
  }
  void* p = __real_malloc(size);
  if (p != nullptr) ++held;
  return p;
}

extern "C" void __wrap_free(void* p) {
  if (p != nullptr) --held;
  __real_free(p);
}
