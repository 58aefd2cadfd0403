// A system allocator that refuses one request on demand: the unit tests link with every call of
// malloc and free going through it (-Wl,--wrap=malloc,--wrap=free), so that a test can make the
// k-th allocation of a routine fail as a machine without the memory would.
#pragma once

namespace failing_malloc {

// The next `count` calls of malloc are served; the one after returns null with errno ENOMEM. A
// negative count serves every call. Either way the calls are counted from here.
void fail_after(long count);
// Serves every call again; true when the refusal armed by fail_after() has happened.
bool disarm();
// The calls since the last fail_after().
long calls();
// Blocks obtained through malloc and not yet given back through free, by the core and the tests
// (every call of both is wrapped); compare two readings around a call to see what it kept.
long blocks_held();

}  // namespace failing_malloc
