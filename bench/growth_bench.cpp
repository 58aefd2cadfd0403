// Growth time of treegrowth as the number of subjects grows (5 time points, 5 ordered and 1
// nominal subject-level covariate, depth 4), under a fixed weight and under the weight search,
// with the shares of scoring, p-values and routing in it.
//
// The shares come from a replay of the grown tree: every node that growth searched is scored
// again by score_incremental (with a sink that keeps the first maxima and counts the candidates
// computed exactly), the weightedpval calls that the selection makes on it are made again, and
// every accepted split is routed again by the router over the node's own rows. Each piece is
// timed alone with a steady clock and repeated until it has run for at least 20 ms; "other" is
// the growth time that the three pieces leave (node row copies, candidate counts, node checks,
// the routing tables, initialisation).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "kelvora/candidates.h"
#include "engine/growth.h"
#include "kelvora/pvalue.h"
#include "kelvora/routing.h"
#include "kelvora/sorting.h"
#include "support/bench_data.h"
#include "support/legend.h"

namespace {

using benchdata::Data;
using Clock = std::chrono::steady_clock;

constexpr int kNcov = benchdata::kNcol - 3;
constexpr int kNnodes = (1 << benchdata::kMaxDepth) - 1;

struct Tree {
  std::vector<int> nodemat;
  std::vector<double> splitstat, treemat;
  int rootonly = 0;

  explicit Tree(const Data& d)
      : nodemat(static_cast<std::size_t>(d.n) * benchdata::kMaxDepth),
        splitstat(kNnodes),
        treemat(kNnodes * 10) {}
  double rec(int node, int col) const { return treemat[(col - 1) * kNnodes + (node - 1)]; }
};

void grow(const Data& d, double weight, double alpha, Tree* t) {
  const int maxdepth = benchdata::kMaxDepth, minchild = benchdata::kMinChild,
            minnode = benchdata::kMinNode, ncol = benchdata::kNcol, rowmult = benchdata::kTime;
  const double spare = 0.0;
  treegrowth_(&weight, &maxdepth, &minchild, &minnode, &alpha, &d.n, &ncol, &rowmult, d.mat.data(),
              benchdata::kVartype, d.betatab1.data(), d.betatab2.data(), &spare, &spare,
              t->nodemat.data(), t->splitstat.data(), &t->rootonly, t->treemat.data());
}

template <class F>
double seconds_per_call(F&& f) {
  const auto t0 = Clock::now();
  std::int64_t reps = 0;
  double elapsed = 0.0;
  do {
    f();
    ++reps;
    elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  } while (elapsed < 0.02);
  return elapsed / static_cast<double>(reps);
}

// Counts the candidates and keeps the first maximum of every weight column, NaN never winning,
// as the selection does; like the selection, it lets the scorer leave out the candidates that
// cannot be a first maximum.
class FirstMax final : public kelvora::CandidateSink {
 public:
  explicit FirstMax(int nweights) : nweights_(nweights) {}
  bool screens() const override { return true; }
  void add(const kelvora::Candidate& c, const double* wf) override {
    if (count++ == 0) {
      for (int k = 0; k < nweights_; ++k) pick[k] = c;
    }
    for (int k = 0; k < nweights_; ++k) {
      if (wf[k] != wf[k] || (found_[k] && !(wf[k] > best_[k]))) continue;
      found_[k] = true;
      best_[k] = wf[k];
      pick[k] = c;
    }
  }
  std::int64_t count = 0;
  kelvora::Candidate pick[kelvora::kWeightGrid] = {};

 private:
  int nweights_;
  bool found_[kelvora::kWeightGrid] = {};
  double best_[kelvora::kWeightGrid] = {};
};

struct PvalCall {
  double w;
  double fstat[2];
};

// The weightedpval calls of one node's selection, in the order the selection makes them.
std::vector<PvalCall> selection_calls(const FirstMax& sel, double weight, std::int64_t m,
                                      const int* dfvec, const Data& d) {
  const double h = static_cast<double>(benchdata::kMinChild * benchdata::kTime);
  auto children_ok = [&](const kelvora::Candidate& c) {
    return !(c.rightcount <= h || static_cast<double>(m) - c.rightcount <= h);
  };
  auto call = [&](double w, const kelvora::Candidate& c) {
    return PvalCall{w, {c.fgroup, c.fint}};
  };
  std::vector<PvalCall> calls;
  if (weight != -1.0) {
    calls.push_back(call(weight, sel.pick[0]));
    return calls;
  }
  double best = 1.0;
  const kelvora::Candidate* kept = nullptr;
  for (int k = 0; k < kelvora::kWeightGrid; ++k) {
    const kelvora::Candidate& c = sel.pick[k];
    if (children_ok(c)) {
      calls.push_back(call(kelvora::grid_weight(k), c));
      const double p = kelvora::weightedpval(calls.back().w, calls.back().fstat, dfvec,
                                             d.betatab1.data(), d.betatab2.data());
      if (p < best) {
        best = p;
        kept = &c;
      }
    }
    if (best == 0.0) break;
  }
  if (kept != nullptr) {
    calls.push_back(call(0.0, *kept));
    calls.push_back(call(1.0, *kept));
  }
  return calls;
}

struct Shares {
  double score = 0, score_root = 0, pval = 0, route = 0;
  int nodes = 0, splits = 0, pcalls = 0;
  std::int64_t candidates = 0;
};

Shares replay(const Data& d, const Tree& t, double weight) {
  Shares s;
  const int ncol = benchdata::kNcol, D = benchdata::kMaxDepth;
  const int nw = weight == -1.0 ? kelvora::kWeightGrid : 1;
  std::vector<int> scratch(t.nodemat);
  std::vector<double> rows;
  for (int L = 1; L <= D - 1; ++L) {
    std::map<int, std::int64_t> count;  // rows of every node of level L
    for (int i = 0; i < d.n; ++i) {
      const int k = t.nodemat[static_cast<std::size_t>(L - 1) * d.n + i];
      if (k > 0) ++count[k];
    }
    for (const auto& [k, m] : count) {
      if (L > 1 && m < benchdata::kMinNode * benchdata::kTime) continue;
      const double* data = d.mat.data();
      if (L > 1) {
        rows.resize(static_cast<std::size_t>(m) * ncol);
        kelvora::node_rows(d.mat.data(), d.n, ncol, k, L, t.nodemat.data(), static_cast<int>(m),
                           rows.data());
        data = rows.data();
      }
      const kelvora::NodeRows nr{data, m, ncol};
      int dfvec[5];
      const kelvora::NodeValues v(nr, benchdata::kVartype);
      FirstMax sel(nw);
      kelvora::score_incremental(nr, benchdata::kVartype, v, nw, weight, sel, dfvec);
      const double ts = seconds_per_call([&] {
        FirstMax again(nw);
        kelvora::score_incremental(nr, benchdata::kVartype, v, nw, weight, again, dfvec);
      });
      s.score += ts;
      if (L == 1) s.score_root = ts;
      s.candidates += sel.count;
      ++s.nodes;

      const std::vector<PvalCall> calls = selection_calls(sel, weight, m, dfvec, d);
      s.pcalls += static_cast<int>(calls.size());
      s.pval += seconds_per_call([&] {
        for (const PvalCall& c : calls) {
          benchmark::DoNotOptimize(
              kelvora::weightedpval(c.w, c.fstat, dfvec, d.betatab1.data(), d.betatab2.data()));
        }
      });

      if (t.rec(k, 1) != k) continue;
      ++s.splits;
      const int covcol = static_cast<int>(t.rec(k, 4)), splitno = static_cast<int>(t.rec(k, 5));
      const int nv = v.nval()[covcol - 4];
      std::vector<double> vals(nv);
      std::vector<int> side(nv);
      kelvora::distinct_values(data + static_cast<std::size_t>(covcol - 1) * m, m, vals.data());
      for (int j = 1; j <= nv; ++j) {
        side[j - 1] = benchdata::kVartype[covcol - 4] == 1
                          ? (j > splitno ? 1 : 0)
                          : (j == 1 ? 0 : (splitno >> (j - 2)) & 1);
      }
      std::vector<std::int32_t> own;
      for (int i = 0; i < d.n; ++i) {
        if (t.nodemat[static_cast<std::size_t>(L - 1) * d.n + i] == k) own.push_back(i);
      }
      s.route += seconds_per_call([&] {
        int c0 = 0, c1 = 0;
        kelvora::route_listed_rows(d.mat.data(), d.n, own.data(),
                                   static_cast<std::int64_t>(own.size()), D, vals.data(),
                                   side.data(), nv, covcol, ncol, 2 * k, L + 1, scratch.data(),
                                   &c0, &c1);
        benchmark::DoNotOptimize(c0);
      });
    }
  }
  return s;
}

// Arguments: subjects; weight mode 0 = fixed weight 0.5, 1 = weight search.
void BM_TreeGrowth(benchmark::State& state) {
  const Data& d = benchdata::cached(static_cast<int>(state.range(0)));
  const double weight = state.range(1) == 0 ? 0.5 : -1.0;
  Tree t(d);
  double total = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    grow(d, weight, benchdata::kAlpha, &t);
    total += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  const double per_growth = total / static_cast<double>(state.iterations());
  const Shares s = replay(d, t, weight);
  const double other = per_growth - s.score - s.pval - s.route;
  state.counters["nodes"] = s.nodes;
  state.counters["splits"] = s.splits;
  state.counters["cands"] = static_cast<double>(s.candidates);
  state.counters["pcalls"] = s.pcalls;
  state.counters["root_score_ms"] = 1e3 * s.score_root;
  state.counters["score_ms"] = 1e3 * s.score;
  state.counters["pval_ms"] = 1e3 * s.pval;
  state.counters["route_ms"] = 1e3 * s.route;
  state.counters["score%"] = 100.0 * s.score / per_growth;
  state.counters["pval%"] = 100.0 * s.pval / per_growth;
  state.counters["route%"] = 100.0 * s.route / per_growth;
  state.counters["other%"] = 100.0 * other / per_growth;
}
BENCHMARK(BM_TreeGrowth)
    ->ArgNames({"subjects", "wsearch"})
    ->ArgsProduct({{250, 1000, 4000, 16000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

const char* const benchlegend::kText =
    "treegrowth on synthetic data: S subjects x 5 time points, 5 ordered and 1 nominal (6\n"
    "categories) subject-level covariate, maxdepth 4, minchild 5, minnode 10, alpha 0.05.\n"
    "Each data set is announced on stderr with a checksum that bench/rpart_timing.R matches.\n"
    "  BM_TreeGrowth/subjects:S/wsearch:0|1  one growth with weight 0.5 (0) or the weight\n"
    "                                        search (1); Time is the time of one growth\n"
    "  nodes, splits   nodes searched and nodes split\n"
    "  cands           candidate splits computed exactly over all searched nodes (the others\n"
    "                  are bracketed and left out: they cannot be chosen)\n"
    "  pcalls          p-values computed (one per node with a fixed weight, up to 13 under the\n"
    "                  weight search)\n"
    "  root_score_ms   time to score every candidate of the root alone\n"
    "  score_ms, pval_ms, route_ms   time of the scoring, the p-values and the routing of the\n"
    "                  accepted splits, each replayed and timed apart from the growth\n"
    "  score%, pval%, route%, other%   their shares of one growth; other = node row copies,\n"
    "                  candidate counts, node checks, routing tables and initialisation\n";
