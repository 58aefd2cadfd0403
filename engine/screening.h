// Exact screening of a node's candidate splits. A scorer first brackets every candidate's
// weighted statistics cheaply between two numbers that the exact computation provably cannot
// leave, then computes exactly only the candidates whose bracket reaches the best lower end of
// the node (for every weight). A candidate left out is strictly below another candidate under
// every weight, so the selection, which keeps the first maximum, sees the same exact values in
// the same order as without screening and chooses the same candidate.
//
// The brackets rest on one fact: every IEEE operation under round-to-nearest is monotone in each
// argument. When a scorer knows an interval holding the floating-point value of an intermediate
// quantity, the exact formula applied to the interval's ends brackets the exact result, with no
// further error term.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/growth.h"

namespace kelvora {

// An interval of doubles [lo, hi].
struct Bracket {
  double lo;
  double hi;
};

// An interval of doubles holding the real interval [x - e, x + e], for a bound e >= 2 u |x|
// (u the unit roundoff): x - 2e rounds to at most x - e, and x + 2e to at least x + e.
inline Bracket widen(double x, double e) { return {x - 2.0 * e, x + 2.0 * e}; }

// Brackets of the operations as the scorers apply them, from brackets of their arguments.
inline Bracket sub(Bracket a, Bracket b) { return {a.lo - b.hi, a.hi - b.lo}; }
inline Bracket sub(Bracket a, double b) { return {a.lo - b, a.hi - b}; }
inline Bracket add(Bracket a, double b) { return {a.lo + b, a.hi + b}; }
// Division by a positive number.
inline Bracket div(Bracket a, double b) { return {a.lo / b, a.hi / b}; }
// x * x. The larger square is always at an end; the smaller one is 0 when the interval holds
// 0 (written without branches: the signs of these deviations are hard to predict).
inline Bracket square(Bracket a) {
  const double l = a.lo * a.lo, h = a.hi * a.hi;
  const double small = l < h ? l : h;
  const double big = l < h ? h : l;
  // NaN (or infinity) at either end makes both ends NaN, so no bracket hides one.
  const double guard = (a.lo - a.lo) + (a.hi - a.hi);
  return {((a.lo > 0.0 || a.hi < 0.0) ? small : 0.0) + guard, big + guard};
}

// Brackets of a candidate's F pair; `known` is false when no finite bracket could be given (a
// denominator that may vanish, an overflow, a NaN): such a candidate is always computed.
struct FBracket {
  Bracket fgroup;
  Bracket fint;
  bool known;
};

// The node's thresholds: for each weight, the largest lower end of a weighted statistic seen
// so far, and the test whether a bracket reaches them.
class Screen {
 public:
  Screen(int nweights, double w) : nweights_(nweights) {
    for (int k = 0; k < nweights_; ++k) {
      const double wk = nweights_ == 1 ? w : grid_weight(k);
      a_[k] = 1.0 - wk;
      b_[k] = wk;
      best_[k] = -std::numeric_limits<double>::infinity();
    }
    // A NaN weight makes every weighted statistic NaN: nothing can be ruled out.
    usable_ = !(w != w) || nweights_ != 1;
  }

  bool usable() const { return usable_; }

  // Brackets the weighted statistics (1.0 - w) * fint + w * fgroup of every weight, formed as
  // the selection forms them; false when a bracket is not finite.
  bool weighted(const FBracket& f, double* lo, double* hi) const {
    if (!f.known) return false;
    if (!std::isfinite(f.fgroup.lo) || !std::isfinite(f.fgroup.hi) || !std::isfinite(f.fint.lo) ||
        !std::isfinite(f.fint.hi)) {
      return false;
    }
    for (int k = 0; k < nweights_; ++k) {
      const double a = a_[k], b = b_[k];
      const double il = a >= 0.0 ? f.fint.lo : f.fint.hi;
      const double ih = a >= 0.0 ? f.fint.hi : f.fint.lo;
      const double gl = b >= 0.0 ? f.fgroup.lo : f.fgroup.hi;
      const double gh = b >= 0.0 ? f.fgroup.hi : f.fgroup.lo;
      lo[k] = a * il + b * gl;
      hi[k] = a * ih + b * gh;
      if (!std::isfinite(lo[k]) || !std::isfinite(hi[k])) return false;
    }
    return true;
  }

  // First pass: the candidate's exact statistics are at least lo under every weight.
  void raise(const double* lo) {
    for (int k = 0; k < nweights_; ++k) {
      if (lo[k] > best_[k]) best_[k] = lo[k];
    }
  }

  // Second pass: whether a candidate with these upper ends can be the first maximum under some
  // weight (a tie with the threshold counts: the tied candidate may come first).
  bool reaches(const double* hi) const {
    for (int k = 0; k < nweights_; ++k) {
      if (hi[k] >= best_[k]) return true;
    }
    return false;
  }

  // Whether a candidate with bracket f must be computed exactly.
  bool needs_exact(const FBracket& f) const {
    double lo[kWeightGrid], hi[kWeightGrid];
    if (!weighted(f, lo, hi)) return true;
    return reaches(hi);
  }

  // First pass for a candidate with bracket f.
  void see(const FBracket& f) {
    double lo[kWeightGrid], hi[kWeightGrid];
    if (weighted(f, lo, hi)) raise(lo);
  }

  // Doubles a scorer keeps per candidate between the passes: the upper end of the weighted
  // statistic for a fixed weight; under the weight search, whose weights are all in [0, 1], the
  // upper ends of fgroup and fint, from which every weight's upper end follows.
  int kept() const { return nweights_ == 1 ? 1 : 2; }

  // First pass: raises the thresholds with f's lower ends and keeps what the second pass needs
  // in out[0 .. kept()), NaN when the candidate must be computed exactly whatever happens.
  void see(const FBracket& f, double* out) {
    double lo[kWeightGrid], hi[kWeightGrid];
    if (!weighted(f, lo, hi)) {
      out[0] = std::numeric_limits<double>::quiet_NaN();
      if (nweights_ != 1) out[1] = out[0];
      return;
    }
    raise(lo);
    if (nweights_ == 1) {
      out[0] = hi[0];
    } else {
      out[0] = f.fgroup.hi;
      out[1] = f.fint.hi;
    }
  }

  // Second pass on what see() kept: the same answer as needs_exact() on the bracket.
  bool needs_exact(const double* kept) const {
    if (kept[0] != kept[0]) return true;
    if (nweights_ == 1) return kept[0] >= best_[0];
    double hi[kWeightGrid];
    for (int k = 0; k < nweights_; ++k) hi[k] = a_[k] * kept[1] + b_[k] * kept[0];
    return reaches(hi);
  }

 private:
  int nweights_;
  bool usable_ = true;
  double a_[kWeightGrid] = {};
  double b_[kWeightGrid] = {};
  double best_[kWeightGrid] = {};
};

// Whether the masks of a nominal covariate are worth bracketing: a mask's bracket costs about
// nval x T operations (twice, one per pass), its exact analysis about m; on a small node the
// exact analysis of every mask is cheaper. Either way the same candidate is chosen.
inline bool brackets_masks(std::int64_t m, int nval, int ntimes) {
  return m > 8 * std::int64_t{nval} * ntimes;
}

// The brackets that both scorers build on, with eps = sum_error_factor(n) for sums of at most n
// terms (see below).
//
// A floating-point sum of at most n terms lies within gamma_n times the sum of the terms'
// magnitudes of their real sum, whatever the order of the additions. The exact analysis sums a
// side's (or a side-by-time cell's) responses in its own order; a scorer's estimate sums the same
// terms in another (running sums, per-category sums, a total less the other side's sum). So the
// exact sum lies within about 3 gamma_n M of the estimate, M the computed sum of magnitudes of
// the node's (the time index's) responses; 4 eps M + eps |estimate| covers that with room for the
// rounding of M and of the bound, and meets widen's condition.
inline Bracket sum_bracket(double estimate, double magnitude, double eps) {
  return widen(estimate, 4.0 * eps * magnitude + eps * std::fabs(estimate));
}

// The real sum over one side of c_i (x_i - m)^2 for every m within w of mc, from the side's
// total weight n and its sums p of c_i e_i and q of c_i e_i^2 (e_i = x_i - z, as floating-point
// sums within eps of the node's totals of magnitudes pmag = sum c_i |e_i| and qmag = sum c_i
// e_i^2). At m = mc the sum is q - 2 d p + d^2 n with d = mc - z; the errors of p and q and the few
// roundings here stay within 8 eps (qmag + 2 |d| pmag + d^2 n). As m moves by up to w the sum
// moves by at most 2 w (pmag + n |d|) + n w^2 (its derivative is 2 sum c_i (m - x_i)), doubled for
// the roundings of d and w.
inline Bracket side_square_sum(double n, double p, double q, double mc, double z, double w,
                               double pmag, double qmag, double eps) {
  const double d = mc - z;
  const double ad = std::fabs(d);
  const double r = (q - (2.0 * d) * p) + (d * d) * n;
  const double err = 8.0 * eps * ((qmag + 2.0 * ad * pmag) + (d * d) * n) +
                     2.0 * ((2.0 * w) * (pmag + n * ad) + n * (w * w));
  return {r - err, r + err};
}

// A bracket of a floating-point sum of non-negative terms, taken in any order, whose real sum
// lies in [lo, hi]: the sum is within eps/2 of the real one, tiny covers underflow, and the
// factors 2 the rounding of these few operations (a negative lower end means 0, the sum's own
// lower bound).
inline Bracket nonnegative_sum(double lo, double hi, double eps, double tiny) {
  const double l = lo * (1.0 - 2.0 * eps) - tiny;
  return {l > 0.0 ? l : 0.0, hi * (1.0 + 2.0 * eps) + 2.0 * tiny};
}

// The unit roundoff of doubles.
inline constexpr double kUnitRoundoff = std::numeric_limits<double>::epsilon() / 2;

// A relative error bound that covers every floating-point sum of at most `terms` terms taken in
// any order (gamma_n = n u / (1 - n u) in the usual notation), with a factor 2 to spare for the
// rounding of the bound's own arithmetic.
inline double sum_error_factor(std::int64_t terms) {
  const double nu = static_cast<double>(terms + 64) * kUnitRoundoff;
  return 2.0 * nu / (1.0 - nu);
}

}  // namespace kelvora
