// A long jump of the host's out of a call the library made into it, held while the library's
// work unwinds. R jumps out of its generator's fetch or store when it refuses the state, and out
// of its interrupt check for a pending interrupt, a time limit that has passed, or whatever a
// handler of those conditions does. The call into R runs under R's unwind protection: the jump
// stops there and becomes a HostJump exception, which only an entry point catches (entry.h), and
// the entry point resumes R's jump, unchanged, once nothing of the call is left.
#pragma once

namespace kelvora {

// `token` is the host's record of the jump.
struct HostJump {
  void* token;
};

// The host side (host/protect.cpp). A continuation for the host's jumps, kept from the host's
// collector until it is released or resumed; the entry point makes one per call, before its
// work begins, and every protected call of that work holds its jump there. Making it is itself a
// call into the host, which may jump (R out of memory): the entry point's frame holds nothing.
void* host_new_unwind_token();
void host_release_unwind_token(void* token);
// Resumes the held jump and releases its token. In R it never returns.
void host_resume_jump(void* token);

// The token of the entry point in progress on this thread, or null.
extern constinit thread_local void* active_unwind_token;

}  // namespace kelvora
