// The synthetic longitudinal data set of the growth and cross-validation benchmarks, and the Beta
// tables its p-values need. bench/rpart_timing.R rebuilds the very same rows in R: the draws come
// from the Park-Miller generator, whose arithmetic is exact in doubles, and every derived value
// uses the same operations in the same order.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <vector>

#include "kelvora/routines.h"

namespace benchdata {

// Tree settings shared by both benchmarks and the rpart script (depth 4 = three split levels).
constexpr int kTime = 5;
constexpr int kMaxDepth = 4;
constexpr int kMinChild = 5;  // children need more than 5 subjects' rows
constexpr int kMinNode = 10;  // nodes below the root need 10 subjects' rows to be searched
constexpr double kAlpha = 0.05;

// Columns: response, id, time, then age, sex, bmi, score, marker (ordered), site (nominal).
constexpr int kNcol = 9;
inline const int kVartype[kNcol - 3] = {1, 1, 1, 1, 1, 2};

class ParkMiller {
 public:
  double next() {
    x_ = std::fmod(16807.0 * x_, 2147483647.0);
    return x_ / 2147483647.0;
  }

 private:
  double x_ = 20240607.0;
};

struct Data {
  int nsubj = 0;
  int n = 0;
  std::vector<double> mat;  // n x kNcol, column-major
  std::vector<double> betatab1, betatab2;

  double& at(int i, int c) { return mat[static_cast<std::size_t>(c - 1) * n + (i - 1)]; }
};

// beta(a, b) through log-gamma: the direct form overflows for the large second arguments of the
// tables.
inline double beta_fn(double a, double b) {
  return std::exp(std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b));
}

// Subjects carry their covariates at every time point; the response has a time trend, group
// shifts by age and site, a steeper trend for a high marker, a subject effect and row noise.
inline Data make(int nsubj) {
  Data d;
  d.nsubj = nsubj;
  d.n = nsubj * kTime;
  d.mat.assign(static_cast<std::size_t>(d.n) * kNcol, 0.0);
  ParkMiller g;
  for (int s = 1; s <= nsubj; ++s) {
    const double age = 20.0 + std::floor(61.0 * g.next());
    const double sex = std::floor(2.0 * g.next());
    const double bmi = 18.0 + std::floor(220.0 * g.next()) / 10.0;
    const double score = std::floor(101.0 * g.next());
    const double u1 = g.next(), u2 = g.next(), u3 = g.next();
    const double marker = std::floor(1000.0 * ((u1 + u2) + u3)) / 100.0;
    const double site = 1.0 + std::floor(6.0 * g.next());
    const double b1 = g.next(), b2 = g.next(), b3 = g.next();
    const double subj = 4.0 * (((b1 + b2) + b3) - 1.5);
    for (int t = 1; t <= kTime; ++t) {
      const int i = (s - 1) * kTime + t;
      const double e1 = g.next(), e2 = g.next(), e3 = g.next();
      const double noise = 3.0 * (((e1 + e2) + e3) - 1.5);
      const double tt = static_cast<double>(t);
      double y = 10.0 + 2.0 * tt;
      y = y + (age >= 50.0 ? 3.0 : 0.0);
      y = y + ((site == 2.0 || site == 5.0) ? 2.0 : 0.0);
      y = y + (marker >= 15.0 ? 0.8 * tt : 0.0);
      y = y + 0.05 * (bmi - 25.0) * tt;
      y = (y + subj) + noise;
      const double row[kNcol] = {y, static_cast<double>(s), tt, age, sex, bmi, score, marker, site};
      for (int c = 1; c <= kNcol; ++c) d.at(i, c) = row[c - 1];
    }
  }
  const int nb1 = nsubj - 2, nb2 = (kTime - 1) * (nsubj - 2);
  d.betatab1.resize(nb1);
  d.betatab2.resize(nb2);
  for (int k = 1; k <= nb1; ++k) d.betatab1[k - 1] = beta_fn(0.5, k / 2.0);
  for (int k = 1; k <= nb2; ++k) d.betatab2[k - 1] = beta_fn((kTime - 1) / 2.0, k / 2.0);
  return d;
}

// The sum of every entry in column-major order, accumulated in long double as R's sum() does, so
// that R's figure for the rows it built matches this one to the last bit.
inline double checksum(const Data& d) {
  long double s = 0.0L;
  for (double v : d.mat) s += v;
  return static_cast<double>(s);
}

inline const Data& cached(int nsubj) {
  static std::deque<Data> all;  // references stay valid as it grows
  for (const Data& d : all) {
    if (d.nsubj == nsubj) return d;
  }
  all.push_back(make(nsubj));
  std::fprintf(stderr, "data: %d subjects, %d rows, checksum %.17g\n", nsubj, all.back().n,
               checksum(all.back()));
  return all.back();
}

}  // namespace benchdata
