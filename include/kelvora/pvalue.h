// The p-value of a candidate split's weighted F statistic and the quadrature kernels behind it.
// Growth engines call weightedpval(); the kernels are exported on their own for R as well.
#pragma once

namespace kelvora {

// Integral over [lo, hi] of the F(a, b) density whose Beta normaliser is `beta`.
double pfdist(double a, double b, double lo, double hi, double eps, double beta);

// Density at z of w*X1 + (1-w)*X2, X1 ~ F(a1, b1), X2 ~ F(a2, b2) independent; needs 0 < w < 1.
double demethod2(double w, double a1, double b1, double a2, double b2, double z, double eps,
                 double beta1, double beta2);

// P(w*X1 + (1-w)*X2 <= zmax) with X1, X2 as in demethod2 (upper limit first, weight second).
double demethod(double zmax, double w, double a1, double b1, double a2, double b2, double eps,
                double beta1, double beta2);

// Integrand of demethod2 at y for z = x: f((x - (1-w)y)/w; d1, d2) * (1/w) * f(y; e1, e2).
double weightfformula(double x, double y, double w, double d1, double d2, double e1, double e2,
                      double beta1, double beta2);

// P(w*X1 + (1-w)*X2 > w*fstat[0] + (1-w)*fstat[1]) in [0, 1]; dfvec holds (1, T-1, T-1, N-2,
// (T-1)(N-2)); betatab1/betatab2 are read (1-based) at dfvec[3] and dfvec[4] only.
double weightedpval(double w, const double* fstat, const int* dfvec, const double* betatab1,
                    const double* betatab2);

}  // namespace kelvora
