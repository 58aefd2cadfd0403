// The host's uniform generator as the library's routines see it. Draws happen only between one
// getrngstate() and one putrngstate(); each unifrand() is one deviate of the host's stream.
// The host may refuse the fetch or the store: they then throw HostJump (hostjump.h), which only a
// registered routine's entry point catches.
#pragma once

namespace kelvora {

void getrngstate();
void putrngstate();
double unifrand();

}  // namespace kelvora
