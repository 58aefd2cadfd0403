// The F-distribution quadrature kernels: the node table, the core functions that the weighted
// p-value calls, and the exported entry points of every family name.
#include "kelvora/quadrature.h"

#include <cmath>

#include "kelvora/pvalue.h"
#include "kelvora/pvalue_exports.h"
#include "kelvora/pvalue_kernels.h"

namespace kelvora {

// Fills the node table of the quadrature: positions s = tanh(kHalfPi·sinh t) and weights omega =
// cosh t·kHalfPi·(1 − s²), the derivative of that map in t.
QuadNodes::QuadNodes() {
  double h = 3.0;
  // Each pass halves the step and stores only the new odd multiples of h. Pass 2 (h = 1.5) gives t
  // = ±1.5; pass 3 (h = 0.75) gives ±0.75 and ±2.25, midway between the earlier points and 0, so t
  // stays inside (−3, 3).
  for (int pass = 2; pass <= kQuadMaxPass; ++pass) {
    h *= 0.5;
    const int n = 1 << (pass - 1);
    // The pass's block starts at quadoffset(pass) and takes n consecutive slots.
    int at = quadoffset(pass);
    for (int j = -(n - 1); j <= n - 1; j += 2, ++at) {
      const double t = j * h;  // exact: j*3 fits easily in the mantissa
      const double st = std::tanh(kHalfPi * std::sinh(t));
      s[at] = st;
      // 1 − st·st is the squared sech of kHalfPi·sinh t, so the weight is found without a second
      // hyperbolic call.
      omega[at] = std::cosh(t) * kHalfPi * (1.0 - st * st);
    }
  }
}

const QuadNodes& quadnodes() {
  // A function-local static is built once, on the first call, and C++ makes that first
  // construction thread-safe.
  static const QuadNodes table;
  return table;
}

double pfdist(double a, double b, double lo, double hi, double eps, double beta) {
  return pfdist_t(a, b, lo, hi, eps, beta);
}

double demethod2(double w, double a1, double b1, double a2, double b2, double z, double eps,
                 double beta1, double beta2) {
  return demethod2_t(ProductDensity(w, a1, b1, a2, b2, beta1, beta2), z, eps);
}

double demethod(double zmax, double w, double a1, double b1, double a2, double b2, double eps,
                double beta1, double beta2) {
  return demethod_t(zmax, w, a1, b1, a2, b2, eps, beta1, beta2);
}

double weightfformula(double x, double y, double w, double d1, double d2, double e1, double e2,
                      double beta1, double beta2) {
  // The first density is read at (x − (1 − w)·y)/w and scaled by 1/w. With w = 0.5, x = 2 and y =
  // 1 it is read at 3 and doubled.
  return FDensity(d1, d2, beta1)((x - (1.0 - w) * y) / w) * (1.0 / w) * FDensity(e1, e2, beta2)(y);
}

}  // namespace kelvora

// Every exported name takes each argument by reference, dereferences it and stores the kernel's
// value in *result.
#define KELVORA_DEFINE(name)                                  \
  KELVORA_API void name(KELVORA_PFDIST_ARGS) {                \
    *result = kelvora::pfdist(*a, *b, *lo, *hi, *eps, *beta); \
  }
KELVORA_PFDIST_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE

#define KELVORA_DEFINE(name)                                                          \
  KELVORA_API void name(KELVORA_DEMETHOD_ARGS) {                                      \
    *result = kelvora::demethod(*zmax, *w, *a1, *b1, *a2, *b2, *eps, *beta1, *beta2); \
  }
KELVORA_DEMETHOD_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE

#define KELVORA_DEFINE(name)                                                        \
  KELVORA_API void name(KELVORA_DEMETHOD2_ARGS) {                                   \
    *result = kelvora::demethod2(*w, *a1, *b1, *a2, *b2, *z, *eps, *beta1, *beta2); \
  }
KELVORA_DEMETHOD2_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE

#define KELVORA_DEFINE(name)                                                           \
  KELVORA_API void name(KELVORA_WEIGHTFFORMULA_ARGS) {                                 \
    *result = kelvora::weightfformula(*x, *y, *w, *d1, *d2, *e1, *e2, *beta1, *beta2); \
  }
KELVORA_WEIGHTFFORMULA_NAMES(KELVORA_DEFINE)
KELVORA_BOOTWEIGHTFFORMULA_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE
