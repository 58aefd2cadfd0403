// The weighted p-value against an R convolution, its branch rules (what each branch reads), the
// values that mean "no evidence" (1.0), the range of the result and its six exported names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "data/pvalue_reference.h"
#include "kelvora/pvalue.h"
#include "kelvora/pvalue_exports.h"
#include "kelvora/pvalue_kernels.h"

namespace {

#define KELVORA_ADDRESS(name) &name,

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The Beta tables of one design: NaN everywhere but the entry its statistics need, so that a
// read at any other index shows as a p-value of 1.
struct Design {
  int dfvec[5];
  std::vector<double> betatab1, betatab2;
  Design(int n, int t, double beta1, double beta2)
      : dfvec{1, t - 1, t - 1, n - 2, (t - 1) * (n - 2)},
        betatab1(n - 2, kNaN),
        betatab2((t - 1) * (n - 2), kNaN) {
    betatab1.back() = beta1;
    betatab2.back() = beta2;
  }
  double pval(double w, double fgroup, double fint) const {
    const double fstat[2] = {fgroup, fint};
    return kelvora::weightedpval(w, fstat, dfvec, betatab1.data(), betatab2.data());
  }
};

// N = 100, T = 5 with the normalisers R gives: beta(1/2, 49), beta(2, 196).
const Design& design100x5() {
  static const Design d(100, 5, 0.25385444434359311, 2.589868434683519e-05);
  return d;
}

TEST(WeightedPval, AgreesWithAConvolutionInR) {
  double worst = 0.0;
  for (const auto& c : pvalue_reference::kWeighted) {
    const Design d(c.n, c.t, c.beta1, c.beta2);
    const double got = d.pval(c.w, c.fgroup, c.fint);
    EXPECT_NEAR(got, c.pval, 2e-6) << "N " << c.n << " T " << c.t << " w " << c.w;
    worst = std::fmax(worst, std::fabs(got - c.pval));
  }
  std::printf("weightedpval, w = 0.1..0.9: max |error| vs R convolution = %.3g\n", worst);
}

TEST(WeightedPval, WeightOneReadsOnlyFgroupAndWeightZeroOnlyFint) {
  // The one-dimensional branches are the F upper tails; the other statistic and table are NaN.
  for (const auto& c : pvalue_reference::kNumeratorOne) {
    const int dfvec[5] = {1, -7, -7, static_cast<int>(c.b), 0};
    std::vector<double> betatab1(dfvec[3], kNaN);
    betatab1.back() = c.beta;
    const double fstat[2] = {c.x, kNaN};
    const double p = kelvora::weightedpval(1.0, fstat, dfvec, betatab1.data(), nullptr);
    EXPECT_NEAR(p, 1.0 - c.cdf, 1e-6) << "F(1, " << c.b << ") at " << c.x;
  }
  for (const auto& c : pvalue_reference::kNumeratorTwoPlus) {
    const int dfvec[5] = {-3, -7, static_cast<int>(c.a), 0, static_cast<int>(c.b)};
    std::vector<double> betatab2(dfvec[4], kNaN);
    betatab2.back() = c.beta;
    const double fstat[2] = {kNaN, c.x};
    const double p = kelvora::weightedpval(0.0, fstat, dfvec, nullptr, betatab2.data());
    EXPECT_NEAR(p, 1.0 - c.cdf, c.cdf < 1e-8 ? 1e-8 : 2e-12)
        << "F(" << c.a << ", " << c.b << ") at " << c.x;
  }
}

TEST(WeightedPval, OnlyWeightsWithin1e15OfZeroOrOneTakeTheOneDimensionalBranches) {
  const Design& d = design100x5();
  const double at1 = d.pval(1.0, 3.2, 2.1);
  const double at0 = d.pval(0.0, 3.2, 2.1);
  EXPECT_EQ(d.pval(10 * 0.1, 3.2, 2.1), at1);  // the weight grid's last entry is exactly 1
  EXPECT_EQ(d.pval(std::nextafter(1.0, 0.0), 3.2, kNaN), at1);
  EXPECT_EQ(d.pval(1.0 - 8e-16, 3.2, kNaN), at1);
  EXPECT_EQ(d.pval(1.0 - 2e-15, 3.2, kNaN), 1.0);  // weighted: the NaN fint now counts
  EXPECT_EQ(d.pval(8e-16, kNaN, 2.1), at0);
  EXPECT_EQ(d.pval(2e-15, kNaN, 2.1), 1.0);
  EXPECT_LT(at1, 0.1);
  EXPECT_GT(at0, 0.05);
}

TEST(WeightedPval, NoEvidenceGivesOne) {
  const Design& d = design100x5();
  struct Case {
    double w, fgroup, fint;
  };
  const Case cases[] = {
      {1.0, kNaN, 1.0}, {1.0, kInf, 1.0},  {1.0, -kInf, 1.0},       {0.0, 1.0, kNaN},
      {0.0, 1.0, kInf}, {0.5, kNaN, 1.0},  {0.5, 1.0, kNaN},        {0.5, kInf, 1.0},
      {0.5, 1.0, kInf}, {kNaN, 1.0, 1.0},  {1.5, 9.0, 9.0},         {-0.25, 9.0, 9.0},
      {kInf, 9.0, 9.0}, {-kInf, 9.0, 9.0}, {1.0 + 1e-15, 9.0, 9.0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(d.pval(c.w, c.fgroup, c.fint), 1.0)
        << "w " << c.w << " fgroup " << c.fgroup << " fint " << c.fint;
  for (int m = 0; m <= 10; ++m) EXPECT_EQ(d.pval(m * 0.1, 0.0, 0.0), 1.0) << "w " << m * 0.1;
}

// A negative statistic (a within-subject covariate can drive the error sum of squares below 0)
// is exceeded with certainty: 1 without any quadrature, under every exported name. Only the
// statistic of the branch counts: a negative fint beside a weight of 1, or inside a positive W,
// leaves the p-value as it was.
TEST(WeightedPval, NegativeStatisticOfTheBranchGivesOne) {
  using Fn = void (*)(KELVORA_WEIGHTEDPVAL_ARGS);
  const Fn names[] = {KELVORA_WEIGHTEDPVAL_NAMES(KELVORA_ADDRESS)};
  const Design& d = design100x5();
  struct Case {
    double w, fgroup, fint;
  };
  const Case cases[] = {
      {1.0, -0.5, 2.1},       {1.0, -1e-300, kNaN}, {1.0, -kInf, 2.1},  {0.0, 3.2, -5.6685728},
      {0.0, kNaN, -1e-300},   {0.5, 0.9, -5.67},    {0.3, -9.0, 2.1},   {0.1, -0.2, 0.02},
      {1.0 - 8e-16, -1.0, 2}, {8e-16, 2.0, -1.0},
  };
  for (const auto& c : cases) {
    std::int64_t evals = 0;
    const double fstat[2] = {c.fgroup, c.fint};
    const double p = kelvora::weightedpval_t(c.w, fstat, d.dfvec, d.betatab1.data(),
                                             d.betatab2.data(), kelvora::CountTally{&evals});
    EXPECT_EQ(p, 1.0) << "w " << c.w << " fgroup " << c.fgroup << " fint " << c.fint;
    EXPECT_EQ(evals, 0) << "w " << c.w;
    for (const Fn f : names) {
      double out = kNaN;
      f(&c.w, fstat, d.dfvec, d.betatab1.data(), d.betatab2.data(), nullptr, nullptr, &out);
      EXPECT_EQ(out, 1.0);
    }
  }
  EXPECT_EQ(d.pval(1.0, 3.2, -5.0), d.pval(1.0, 3.2, 2.1));
  EXPECT_EQ(d.pval(0.0, -5.0, 2.1), d.pval(0.0, 3.2, 2.1));
  // W = 0.1 * (-2) + 3.2 * 0.9 = 2.68 is a statistic like any other.
  const double mixed = d.pval(0.9, 3.2, -2.0);
  EXPECT_GT(mixed, 0.0);
  EXPECT_LT(mixed, 0.2);
}

TEST(WeightedPval, TableIndexBelowOneGivesOneWithoutReadingATable) {
  const double fstat[2] = {30.0, 30.0};
  const int nogroup[5] = {1, 4, 4, 0, 392};
  const int noint[5] = {1, 4, 4, 98, 0};
  const double tab[400] = {};  // readable but never the source of a p-value here
  EXPECT_EQ(kelvora::weightedpval(1.0, fstat, nogroup, nullptr, tab), 1.0);
  EXPECT_EQ(kelvora::weightedpval(0.5, fstat, nogroup, nullptr, tab), 1.0);
  EXPECT_EQ(kelvora::weightedpval(0.0, fstat, noint, tab, nullptr), 1.0);
  EXPECT_EQ(kelvora::weightedpval(0.5, fstat, noint, tab, nullptr), 1.0);
  const int negative[5] = {1, 4, 4, -5, -5};
  EXPECT_EQ(kelvora::weightedpval(0.3, fstat, negative, nullptr, nullptr), 1.0);
}

TEST(WeightedPval, AlwaysWithinZeroAndOne) {
  const Design& d = design100x5();
  const double stats[] = {0.0, 1e-300, 1e-8, 0.7, 5.0, 1e4, 1e300, -1.0};
  for (int m = 0; m <= 10; ++m)
    for (double fg : stats)
      for (double fi : stats) {
        const double p = d.pval(m * 0.1, fg, fi);
        EXPECT_TRUE(p >= 0.0 && p <= 1.0) << "w " << m * 0.1 << " " << fg << " " << fi;
      }
  EXPECT_LT(d.pval(0.5, 1e4, 1e4), 1e-6);  // within the density kernels' looser 1e-6 test
}

TEST(WeightedPval, EveryExportedNameGivesTheSameBits) {
  using Fn = void (*)(KELVORA_WEIGHTEDPVAL_ARGS);
  const Fn names[] = {KELVORA_WEIGHTEDPVAL_NAMES(KELVORA_ADDRESS)};
  const Design& d = design100x5();
  for (double w : {0.0, 0.3, 1.0}) {
    const double fstat[2] = {3.2, 2.1};
    const double core = d.pval(w, 3.2, 2.1);
    // dfvec(2) and the spare tables may hold anything: they are never read.
    const int dfvec[5] = {d.dfvec[0], -99, d.dfvec[2], d.dfvec[3], d.dfvec[4]};
    for (const Fn f : names) {
      double p = kNaN;
      f(&w, fstat, dfvec, d.betatab1.data(), d.betatab2.data(), nullptr, nullptr, &p);
      EXPECT_EQ(std::memcmp(&p, &core, sizeof p), 0) << "w " << w;
    }
  }
}

}  // namespace
