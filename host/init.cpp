// Entry point that R calls when it loads kelvora.so: registers the routines for .Fortran with
// their argument types and turns off the lookup of every other symbol, so that only registered
// names are callable and R refuses an argument of the wrong storage mode before a routine runs.
#include <array>
#include <cstddef>

#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "kelvora/export.h"
#include "kelvora/routines.h"

namespace {

using kelvora::registration::ArgType;

constexpr R_NativePrimitiveArgType r_type(ArgType t) {
  switch (t) {
    case ArgType::R:
    case ArgType::AR:
      return REALSXP;
    case ArgType::I:
    case ArgType::AI:
      break;
  }
  return INTSXP;
}

template <std::size_t N>
constexpr std::array<R_NativePrimitiveArgType, N> r_types(const ArgType (&types)[N]) {
  std::array<R_NativePrimitiveArgType, N> out{};
  for (std::size_t k = 0; k < N; ++k) out[k] = r_type(types[k]);
  return out;
}

#define KELVORA_R_TYPES(name, nargs, types) \
  constexpr auto name##_rtypes = r_types(kelvora::registration::name##_argtypes);
KELVORA_REGISTERED_ROUTINES(KELVORA_R_TYPES)
#undef KELVORA_R_TYPES

// R keeps every entry point as a generic function pointer; going through void (*)() first is the
// conversion that says so. R copies the type lists when it registers them and never writes to
// them, so handing it the constant tables is safe.
using AnyRoutine = void (*)();
#define KELVORA_ROW(name, nargs, types)                                             \
  {#name, reinterpret_cast<DL_FUNC>(reinterpret_cast<AnyRoutine>(&name##_)), nargs, \
   const_cast<R_NativePrimitiveArgType*>(name##_rtypes.data())},

const R_FortranMethodDef fortran_methods[] = {
    KELVORA_REGISTERED_ROUTINES(KELVORA_ROW){nullptr, nullptr, 0, nullptr}};

#undef KELVORA_ROW

}  // namespace

KELVORA_API void R_init_kelvora(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, nullptr, fortran_methods, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
