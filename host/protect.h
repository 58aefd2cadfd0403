// Calls into R that may long-jump, made from inside the library's work: R's jump is held by R's
// unwind protection and thrown as kelvora::HostJump (kelvora/hostjump.h), so that the work
// unwinds before the entry point resumes it.
#pragma once

namespace kelvora {

// Runs step() under R's unwind protection. Returns when step() returns; throws HostJump when R
// jumps out of it.
void call_protected(void (*step)());

}  // namespace kelvora
