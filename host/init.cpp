// Entry point that R calls when it loads kelvora.so: registers the routines for .Fortran and
// turns off the lookup of every other symbol, so that only registered names are callable.
#include <R.h>
#include <R_ext/Rdynload.h>

#include "kelvora/export.h"
#include "kelvora/routines.h"

namespace {

// R keeps every entry point as a generic function pointer; going through void (*)() first is the
// conversion that says so.
using AnyRoutine = void (*)();
#define KELVORA_ROW(name, nargs) \
  {#name, reinterpret_cast<DL_FUNC>(reinterpret_cast<AnyRoutine>(&name##_)), nargs, nullptr},

const R_FortranMethodDef fortran_methods[] = {
    KELVORA_REGISTERED_ROUTINES(KELVORA_ROW){nullptr, nullptr, 0, nullptr}};

#undef KELVORA_ROW

}  // namespace

KELVORA_API void R_init_kelvora(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, nullptr, fortran_methods, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
