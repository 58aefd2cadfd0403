// The F densities and the p-value kernels as templates over a tally that sees every integrand
// evaluation. The library instantiates them with NoTally; tests and benchmarks count with the
// same arithmetic, so their counts are those of the library's own calls.
#pragma once

#include <cmath>
#include <cstdint>

#include "kelvora/quadrature.h"

namespace kelvora {

struct NoTally {
  void operator()() const {}
};

struct CountTally {
  std::int64_t* n;
  void operator()() const { ++*n; }
};

// F(a, b) density with caller-supplied Beta normaliser; the constant factor is taken once.
struct FDensity {
  double c, p, r, q;
  FDensity(double a, double b, double beta)
      : c((1.0 / beta) * std::pow(a / b, a / 2.0)),
        p((a - 2.0) / 2.0),
        r(a / b),
        q((a + b) / 2.0) {}
  double operator()(double x) const { return c * std::pow(x, p) / std::pow(1.0 + r * x, q); }
};

// Integrand in y of the density at z of w*X1 + (1-w)*X2: the F(a1, b1) density at
// u = (z - (1-w)y)/w times 1/w times the F(a2, b2) density at y, with one constant factor K.
// Everything here depends on the call's arguments only, so one instance serves every z.
struct ProductDensity {
  double w, omw, k, p1, r1, q1, p2, r2, q2;
  ProductDensity(double w_, double a1, double b1, double a2, double b2, double beta1, double beta2)
      : w(w_),
        omw(1.0 - w_),
        k((1.0 / beta1) * (1.0 / w_) * std::pow(a1 / b1, a1 / 2.0) * (1.0 / beta2) *
          std::pow(a2 / b2, a2 / 2.0)),
        p1((a1 - 2.0) / 2.0),
        r1(a1 / b1),
        q1((a1 + b1) / 2.0),
        p2((a2 - 2.0) / 2.0),
        r2(a2 / b2),
        q2((a2 + b2) / 2.0) {}
  double operator()(double z, double y) const {
    const double u = (z - omw * y) / w;
    return k * std::pow(u, p1) / std::pow(1.0 + r1 * u, q1) * std::pow(y, p2) /
           std::pow(1.0 + r2 * y, q2);
  }
};

template <class Tally = NoTally>
double pfdist_t(double a, double b, double lo, double hi, double eps, double beta,
                Tally tally = {}) {
  const FDensity f(a, b, beta);
  return tanhsinh(kTailRule, lo, hi, eps, [&](double x) {
    tally();
    return f(x);
  });
}

template <class Tally = NoTally>
double demethod2_t(const ProductDensity& f, double z, double eps, Tally tally = {}) {
  return tanhsinh(kDensityRule, 0.0, z / f.omw, eps, [&](double y) {
    tally();
    return f(z, y);
  });
}

template <class Tally = NoTally>
double demethod_t(double zmax, double w, double a1, double b1, double a2, double b2, double eps,
                  double beta1, double beta2, Tally tally = {}) {
  const ProductDensity f(w, a1, b1, a2, b2, beta1, beta2);
  return tanhsinh(kDensityRule, 0.0, zmax, eps,
                  [&](double z) { return demethod2_t(f, z, eps, tally); });
}

// Branch choice and clipping of the weighted p-value (see weightedpval in pvalue.h).
template <class Tally = NoTally>
double weightedpval_t(double w, const double* fstat, const int* dfvec, const double* betatab1,
                      const double* betatab2, Tally tally = {}) {
  const double d1 = dfvec[0], d3 = dfvec[2], d4 = dfvec[3], d5 = dfvec[4];
  const double eps = 1e-12;
  // A weight outside [0, 1] has no meaning; above 1 it would claim the strongest significance.
  if (!(w >= 0.0 && w <= 1.0)) return 1.0;
  // Every statistic the branches test lies in [0, inf) for a sound analysis; a negative one
  // (the within-subject error sum of squares can come out below 0 when a covariate varies
  // within subjects) is exceeded with certainty. Integrating up to it would push the cdf above
  // 1 and clip the p-value to 0, the strongest significance there is.
  double cdf;
  if (std::fabs(w - 1.0) < 1e-15) {
    if (dfvec[3] < 1) return 1.0;  // no normaliser before the table's start
    if (fstat[0] < 0.0) return 1.0;
    cdf = pfdist_t(d1, d4, 0.0, fstat[0], eps, betatab1[dfvec[3] - 1], tally);
  } else if (std::fabs(w) < 1e-15) {
    if (dfvec[4] < 1) return 1.0;
    if (fstat[1] < 0.0) return 1.0;
    cdf = pfdist_t(d3, d5, 0.0, fstat[1], eps, betatab2[dfvec[4] - 1], tally);
  } else {
    if (dfvec[3] < 1 || dfvec[4] < 1) return 1.0;
    const double wfstat = (1.0 - w) * fstat[1] + fstat[0] * w;
    if (wfstat < 0.0) return 1.0;
    cdf = demethod_t(wfstat, w, d1, d4, d3, d5, eps, betatab1[dfvec[3] - 1], betatab2[dfvec[4] - 1],
                     tally);
  }
  double p = 1.0 - cdf;
  if (std::isnan(p) || p > 1.0) p = 1.0;
  if (p < 0.0) p = 0.0;
  return p;
}

}  // namespace kelvora
