// Cost of the weighted p-value per branch on a realistic design (N = 100 subjects, T = 5), as
// time per integrand evaluation, next to the cost of the pow calls one evaluation makes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kelvora/pvalue.h"
#include "kelvora/pvalue_kernels.h"
#include "support/legend.h"

namespace {

constexpr int kN = 100, kT = 5;

struct Design {
  int dfvec[5] = {1, kT - 1, kT - 1, kN - 2, (kT - 1) * (kN - 2)};
  std::vector<double> betatab1, betatab2;
  Design() : betatab1(dfvec[3]), betatab2(dfvec[4]) {
    for (int k = 1; k <= dfvec[3]; ++k) betatab1[k - 1] = std::beta(0.5, k / 2.0);
    for (int k = 1; k <= dfvec[4]; ++k) betatab2[k - 1] = std::beta((kT - 1) / 2.0, k / 2.0);
  }
};

// Arguments: weight in tenths; statistics (fgroup, fint) by index. The weight comes from the
// benchmark's arguments, so the compiler cannot fold the branch.
constexpr double kStats[][2] = {{3.2, 2.1}, {0.5, 0.8}};

void BM_WeightedPval(benchmark::State& state) {
  static const Design d;
  const double w = state.range(0) / 10.0;
  const double* fstat = kStats[state.range(1)];
  std::int64_t evals = 0;
  kelvora::weightedpval_t(w, fstat, d.dfvec, d.betatab1.data(), d.betatab2.data(),
                          kelvora::CountTally{&evals});
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kelvora::weightedpval(w, fstat, d.dfvec, d.betatab1.data(), d.betatab2.data()));
  }
  state.counters["evals"] = static_cast<double>(evals);
  state.counters["per_eval"] =
      benchmark::Counter(static_cast<double>(evals), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_WeightedPval)
    ->ArgNames({"w10", "stats"})
    ->Args({10, 0})
    ->Args({0, 0})
    ->Args({5, 0})
    ->Args({10, 1})
    ->Args({0, 1})
    ->Args({5, 1})
    ->Unit(benchmark::kMicrosecond);

// The pow calls of one evaluation, with the design's exponents and the abscissas of one pass of
// the quadrature over [0, 2.5]: 2 for the one-dimensional density (x^p, (1 + r x)^q), 4 for the
// product density of the weighted branch. Reported per evaluation, like BM_WeightedPval.
void BM_PowOfOneEvaluation(benchmark::State& state) {
  const bool weighted = state.range(0) != 0;
  const double p1 = -0.5, q1 = (1.0 + (kN - 2)) / 2.0, r1 = 1.0 / (kN - 2);
  const double p2 = (kT - 1 - 2.0) / 2.0, q2 = ((kT - 1) + (kT - 1) * (kN - 2.0)) / 2.0,
               r2 = (kT - 1.0) / ((kT - 1) * (kN - 2));
  constexpr int kPass = 8, kNodes = 1 << (kPass - 1);
  const double* s = kelvora::quadnodes().s + kelvora::quadoffset(kPass);
  double x[kNodes];
  for (int k = 0; k < kNodes; ++k) x[k] = 1.25 + 1.25 * s[k];
  for (auto _ : state) {
    double sum = 0.0;
    for (int k = 0; k < kNodes; ++k) {
      double v = std::pow(x[k], p1) / std::pow(1.0 + r1 * x[k], q1);
      if (weighted) v = v * std::pow(x[k], p2) / std::pow(1.0 + r2 * x[k], q2);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["pow_calls"] = weighted ? 4 : 2;
  state.counters["per_eval"] = benchmark::Counter(
      kNodes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PowOfOneEvaluation)->ArgName("weighted")->Arg(0)->Arg(1);

}  // namespace

const char* const benchlegend::kText =
    "The weighted p-value of one split on a design of N = 100 subjects and T = 5 time points\n"
    "(F group on 1 and 98 df, F interaction on 4 and 392 df).\n"
    "  BM_WeightedPval/w10:W/stats:S   one p-value at weight W/10: 10 and 0 take the one-\n"
    "                  dimensional branches, 5 the weighted one; statistics (F group, F inter-\n"
    "                  action) = (3.2, 2.1) for S = 0, (0.5, 0.8) for S = 1. Time is one p-value\n"
    "  evals           integrand (density) evaluations of that p-value\n"
    "  per_eval        time per evaluation: Time / evals\n"
    "  BM_PowOfOneEvaluation/weighted:K   only the pow() calls of one evaluation (pow_calls:\n"
    "                  2 for a one-dimensional density, K = 0; 4 for the product density of the\n"
    "                  weighted branch, K = 1) over 128 abscissas; compare its per_eval with\n"
    "                  BM_WeightedPval's\n";
