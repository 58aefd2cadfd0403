// The quadrature kernels against R's F distribution function, their pass limits and stop rules
// (counted integrand evaluations), and the bit-identity of every exported name of a body.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "data/pvalue_reference.h"
#include "kelvora/pvalue.h"
#include "kelvora/pvalue_exports.h"
#include "kelvora/pvalue_kernels.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// Largest |pfdist - pf| over the cases whose tolerance `tol(cdf)` gives; printed for the record.
template <class Cases, class Tol>
void expect_pfdist_near_r(const Cases& cases, Tol tol, const char* what) {
  double worst = 0.0;
  for (const auto& c : cases) {
    const double got = kelvora::pfdist(c.a, c.b, 0.0, c.x, 1e-12, c.beta);
    EXPECT_NEAR(got, c.cdf, tol(c.cdf)) << "F(" << c.a << ", " << c.b << ") at " << c.x;
    worst = std::fmax(worst, std::fabs(got - c.cdf));
  }
  std::printf("pfdist %s: max |error| vs R pf = %.3g\n", what, worst);
}

TEST(Pfdist, NumeratorOneAgreesWithRWithinTheEndpointTruncation) {
  // The nodes stop short of the x^(-1/2) singularity at 0; the mass lost there (growing like
  // sqrt(x)) is the whole error.
  expect_pfdist_near_r(
      pvalue_reference::kNumeratorOne, [](double) { return 1e-6; }, "numerator df 1");
}

TEST(Pfdist, NumeratorTwoOrMoreAgreesWithR) {
  // An integral far below the absolute stop tolerance (1e-8) is accepted after pass 3, so there
  // the error is bounded by that tolerance rather than by the nodes.
  expect_pfdist_near_r(
      pvalue_reference::kNumeratorTwoPlus, [](double cdf) { return cdf < 1e-8 ? 1e-8 : 2e-12; },
      "numerator df >= 2");
}

TEST(Pfdist, EmptyIntervalIsZeroUnlessTheDensityIsInfiniteThere) {
  EXPECT_EQ(kelvora::pfdist(4, 20, 1.5, 1.5, 1e-12, 0.1), 0.0);
  EXPECT_TRUE(std::isnan(kelvora::pfdist(1, 20, 0.0, 0.0, 1e-12, 0.1)));  // infinity times 0
}

TEST(Weightfformula, IsTheProductOfTheTwoFDensities) {
  // F(1, 8) at u = (x - (1-w)y)/w = 1.25 and F(3, 24) at y = 0.75, normalisers from R's beta().
  const double beta1 = 0.91428571428571415, beta2 = 0.020680779264707124;
  const double f1 = 0.17996382291317473,
               f2 = 0.55199463991540842;  // R: df(1.25, 1, 8), df(0.75, 3, 24)
  const double x = 0.95, y = 0.75, w = 0.4;
  const double got = kelvora::weightfformula(x, y, w, 1, 8, 3, 24, beta1, beta2);
  EXPECT_NEAR(got, f1 * (1.0 / w) * f2, 1e-13);
}

// ---- stop rules, counted on the kernels themselves ----

struct StopCase {
  kelvora::QuadRule rule;
  int pass;
  double cur, prev;
  bool stops;
};

TEST(QuadratureStop, ChangeIsRelativeFromOneAndTheLooseTestStartsAtPassSeven) {
  using kelvora::kDensityRule;
  using kelvora::kTailRule;
  const StopCase cases[] = {
      {kTailRule, 2, 0.5, 0.5, false},  // never after pass 2, even without change
      {kTailRule, 3, 0.5, 0.5, true},
      {kTailRule, 3, 0.999, 0.999 - 5e-9, true},  // absolute below 1
      {kTailRule, 3, 2.0, 2.0 - 1.5e-8, true},    // relative 7.5e-9 from 1 on
      {kTailRule, 3, 0.5, 0.5 - 1.5e-8, false},
      {kTailRule, 7, 0.5, 0.5 - 5e-7, false},  // the one-dimensional kernel has no loose test
      {kDensityRule, 6, 0.5, 0.5 - 5e-7, false},
      {kDensityRule, 7, 0.5, 0.5 - 5e-7, true},
      {kDensityRule, 7, 0.5, 0.5 - 2e-6, false},
      {kDensityRule, 7, kNaN, 0.5, false},
  };
  for (const auto& c : cases) {
    const bool stops = kelvora::quadstops(c.rule, c.pass, kelvora::quadchange(c.cur, c.prev),
                                          0.01 * std::sqrt(1e-12));
    EXPECT_EQ(stops, c.stops) << "pass " << c.pass << " estimate " << c.cur << " previous "
                              << c.prev << " lastpass " << c.rule.lastpass;
  }
}

// 1 + d on the nodes of odd passes, 1 - d on even ones: every change after the constant has
// converged stays near (4/3)d/2, between the 1e-8 tolerance and the looser 1e-6.
struct Alternating {
  std::int64_t* n;
  double d;
  double operator()(double) const {
    const int pass = std::bit_width(static_cast<std::uint64_t>(++*n));
    return pass < 2 ? 1.0 : 1.0 + (pass % 2 ? d : -d);
  }
};

TEST(QuadratureStop, EvaluationCountsFollowThePassLimits) {
  const double inf = std::numeric_limits<double>::infinity();
  std::int64_t n = 0;
  const kelvora::CountTally tally{&n};
  const kelvora::ProductDensity weighted(0.3, 1, 98, 4, 392, 0.2, 0.01);

  // A NaN integrand never converges: all 13 (or 7) passes, and the NaN comes back.
  n = 0;
  EXPECT_TRUE(std::isnan(kelvora::pfdist_t(1, 10, 0.0, kNaN, 1e-12, 0.5, tally)));
  EXPECT_EQ(n, 16383);
  n = 0;
  EXPECT_TRUE(std::isnan(kelvora::pfdist_t(1, 10, 0.0, inf, 1e-12, 0.5, tally)));
  EXPECT_EQ(n, 16383);
  n = 0;
  EXPECT_TRUE(std::isnan(kelvora::demethod2_t(weighted, kNaN, 1e-12, tally)));
  EXPECT_EQ(n, 255);
  n = 0;
  EXPECT_TRUE(std::isnan(kelvora::demethod_t(kNaN, 0.3, 1, 98, 4, 392, 1e-12, 0.2, 0.01, tally)));
  EXPECT_EQ(n, 255 * 255);

  // Identical first estimates never stop after pass 2: 1 + 2 + 4 evaluations at least.
  n = 0;
  EXPECT_EQ(kelvora::pfdist_t(4, 20, 1.5, 1.5, 1e-12, 0.1, tally), 0.0);
  EXPECT_EQ(n, 7);
  n = 0;
  EXPECT_EQ(kelvora::demethod_t(1.0, 0.3, 4, 98, 4, 392, 1e-12, inf, 0.01, tally), 0.0);  // K = 0
  EXPECT_EQ(n, 7 * 7);

  // Changes of about 4e-7: the density kernels stop after pass 7 (127 evaluations), the
  // one-dimensional kernel runs to its limit.
  n = 0;
  kelvora::tanhsinh(kelvora::kDensityRule, -1.0, 1.0, 1e-12, Alternating{&n, 6e-7});
  EXPECT_EQ(n, 127);
  n = 0;
  kelvora::tanhsinh(kelvora::kTailRule, -1.0, 1.0, 1e-12, Alternating{&n, 6e-7});
  EXPECT_EQ(n, 16383);
}

TEST(QuadratureStop, CountingDoesNotChangeTheResult) {
  std::int64_t n = 0;
  const kelvora::CountTally tally{&n};
  EXPECT_TRUE(same_bits(kelvora::pfdist_t(1, 98, 0.0, 2.5, 1e-12, 0.25, tally),
                        kelvora::pfdist(1, 98, 0.0, 2.5, 1e-12, 0.25)));
  EXPECT_TRUE(same_bits(kelvora::demethod_t(1.7, 0.3, 1, 98, 4, 392, 1e-12, 0.25, 1e-4, tally),
                        kelvora::demethod(1.7, 0.3, 1, 98, 4, 392, 1e-12, 0.25, 1e-4)));
}

// ---- every exported name of a body is the same function ----

// Calls every entry point with the same arguments (by address, result last).
template <class Fn, std::size_t N, class... Args>
void expect_same_bits_for_all(Fn (&fns)[N], double core, const Args&... args) {
  for (std::size_t i = 0; i < N; ++i) {
    double got = kNaN;
    fns[i](&args..., &got);
    EXPECT_TRUE(same_bits(got, core)) << "name #" << i << ": " << got << " vs " << core;
  }
}

#define KELVORA_ADDRESS(name) &name,

TEST(ExportedKernels, EveryNameOfABodyGivesTheSameBits) {
  const double a = 1, b = 18, lo = 0, hi = 2.5, eps = 1e-12, beta = 0.5;
  void (*pfdists[])(KELVORA_PFDIST_ARGS) = {KELVORA_PFDIST_NAMES(KELVORA_ADDRESS)};
  expect_same_bits_for_all(pfdists, kelvora::pfdist(a, b, lo, hi, eps, beta), a, b, lo, hi, eps,
                           beta);

  const double w = 0.3, a1 = 1, b1 = 18, a2 = 2, b2 = 36, z = 1.4, beta1 = 0.6, beta2 = 0.05;
  void (*demethods[])(KELVORA_DEMETHOD_ARGS) = {KELVORA_DEMETHOD_NAMES(KELVORA_ADDRESS)};
  expect_same_bits_for_all(demethods, kelvora::demethod(z, w, a1, b1, a2, b2, eps, beta1, beta2), z,
                           w, a1, b1, a2, b2, eps, beta1, beta2);

  void (*demethod2s[])(KELVORA_DEMETHOD2_ARGS) = {KELVORA_DEMETHOD2_NAMES(KELVORA_ADDRESS)};
  expect_same_bits_for_all(demethod2s, kelvora::demethod2(w, a1, b1, a2, b2, z, eps, beta1, beta2),
                           w, a1, b1, a2, b2, z, eps, beta1, beta2);

  const double y = 0.8;
  void (*weightfs[])(KELVORA_WEIGHTFFORMULA_ARGS) = {KELVORA_WEIGHTFFORMULA_NAMES(
      KELVORA_ADDRESS) KELVORA_BOOTWEIGHTFFORMULA_NAMES(KELVORA_ADDRESS)};
  expect_same_bits_for_all(weightfs, kelvora::weightfformula(z, y, w, a1, b1, a2, b2, beta1, beta2),
                           z, y, w, a1, b1, a2, b2, beta1, beta2);
}

}  // namespace
