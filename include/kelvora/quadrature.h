// Tanh-sinh quadrature over [lo, hi] with fixed nodes, pass limits and stop rules, shared by the
// F-distribution kernels. The integrand is a template parameter so that tests and benchmarks
// can run (and count evaluations of) exactly the arithmetic the kernels run.
#pragma once

#include <cmath>

namespace kelvora {

inline constexpr double kHalfPi = 1.5707963267948966;
inline constexpr int kQuadMaxPass = 14;

// Pass limit and stop rules of one kernel. A pass i >= 3 stops on a change <= 0.01*sqrt(eps),
// or, from pass `loosefrom` on, on a change <= `loosetol`; pass `lastpass` ends the loop.
struct QuadRule {
  int lastpass;
  int loosefrom;  // beyond lastpass: the looser test never applies
  double loosetol;
};
// One-dimensional F integrals: up to 13 passes, 16,383 evaluations.
inline constexpr QuadRule kTailRule{14, 15, 0.0};
// Density of the weighted sum and its distribution function: up to 7 passes, 255 evaluations.
inline constexpr QuadRule kDensityRule{8, 7, 1e-6};
static_assert(kTailRule.lastpass <= kQuadMaxPass && kDensityRule.lastpass <= kQuadMaxPass);

// First node of pass `pass` (2..kQuadMaxPass) in the node table; the pass has 2^(pass-1) nodes.
constexpr int quadoffset(int pass) { return (1 << (pass - 1)) - 2; }

// Offsets s(t) = tanh(pi/2 sinh t) and weights omega(t) = cosh(t) pi/2 (1 - s^2) of the nodes
// t = j*h, j odd, of every pass in increasing t. Built once per process and never changed: the
// values are those a per-call evaluation would give, without a sinh/cosh/tanh per node.
struct QuadNodes {
  QuadNodes();
  double s[quadoffset(kQuadMaxPass + 1)];
  double omega[quadoffset(kQuadMaxPass + 1)];
};
const QuadNodes& quadnodes();

// Change between successive estimates: relative once the estimate reaches 1 in magnitude,
// absolute below (and for a NaN estimate, whose change then never passes a stop test).
inline double quadchange(double cur, double prev) {
  const double diff = std::fabs(cur - prev);
  return std::fabs(cur) >= 1.0 ? diff / std::fabs(cur) : diff;
}

inline bool quadstops(const QuadRule& rule, int pass, double change, double tol) {
  if (pass < 3) return false;  // two estimates can agree by chance; never trust pass 2
  return change <= tol || (pass >= rule.loosefrom && change <= rule.loosetol);
}

// Integral of g over [lo, hi]; the result is the last estimate, converged or not.
template <class G>
double tanhsinh(const QuadRule& rule, double lo, double hi, double eps, const G& g) {
  const QuadNodes& nodes = quadnodes();
  const double mid = (hi + lo) * 0.5;
  const double half = (hi - lo) * 0.5;
  const double tol = 0.01 * std::sqrt(eps);
  double est = g(mid) * 3.0 * kHalfPi * half;
  double h = 3.0;
  for (int pass = 2; pass <= rule.lastpass; ++pass) {
    h *= 0.5;
    const int n = 1 << (pass - 1);
    const double* s = nodes.s + quadoffset(pass);
    const double* omega = nodes.omega + quadoffset(pass);
    double sum = 0.0;
    for (int k = 0; k < n; ++k) sum += omega[k] * g(mid + half * s[k]);
    const double prev = est;
    est = sum * h * half + 0.5 * prev;
    if (quadstops(rule, pass, quadchange(est, prev), tol)) break;
  }
  return est;
}

}  // namespace kelvora
