// Time of threetreestreechoice on E = 10, 30 and 100 candidate trees over the benchmark data
// (4000 subjects, 5 time points, 20000 rows), lists of 10 rows, next to the same lists with every
// triple's error summed over the rows (no error bounds).
//
// The candidates are depth-4 trees with random splits: every internal node splits one of the six
// covariates at the value of a random subject; fitted values and terminal nodes come from
// treepredict, as the three-trees method's prediction writes them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <vector>

#include "kelvora/routines.h"
#include "kelvora/treechoice.h"
#include "support/bench_data.h"
#include "support/legend.h"

namespace {

using benchdata::Data;

constexpr int kSubjects = 4000;
constexpr int kListRows = 10;

// Entry (i, c) of the data, 1-based.
double value(const Data& d, int i, int c) {
  return d.mat[static_cast<std::size_t>(c - 1) * d.n + (i - 1)];
}

struct Candidates {
  int E = 0;
  std::vector<double> fitmat, y;
  std::vector<int> termmat;
};

Candidates make_candidates(const Data& d, int E) {
  Candidates c;
  c.E = E;
  const int n = d.n, D = benchdata::kMaxDepth, ntime = benchdata::kTime, spare = 0;
  c.fitmat.resize(static_cast<std::size_t>(n) * E);
  c.termmat.resize(static_cast<std::size_t>(n) * E);
  c.y.resize(n);
  for (int i = 1; i <= n; ++i) c.y[i - 1] = value(d, i, 1);
  benchdata::ParkMiller g;
  std::vector<int> nodemat(static_cast<std::size_t>(n) * D);
  for (int e = 0; e < E; ++e) {
    // Split covariate and value of each internal node 1..2^(D-1)-1.
    std::vector<int> col(1 << (D - 1));
    std::vector<double> cut(1 << (D - 1));
    for (int k = 1; k < (1 << (D - 1)); ++k) {
      col[k] = 4 + static_cast<int>(6.0 * g.next());
      const int subject = static_cast<int>(kSubjects * g.next());
      cut[k] = value(d, subject * ntime + 1, col[k]);
    }
    for (int i = 1; i <= n; ++i) {
      int node = 1;
      nodemat[i - 1] = 1;
      for (int L = 2; L <= D; ++L) {
        node = 2 * node + (value(d, i, col[node]) >= cut[node] ? 1 : 0);
        nodemat[static_cast<std::size_t>(L - 1) * n + (i - 1)] = node;
      }
    }
    treepredict_(&n, &ntime, &D, &spare, nodemat.data(), d.mat.data(),
                 c.fitmat.data() + static_cast<std::size_t>(e) * n,
                 c.termmat.data() + static_cast<std::size_t>(e) * n);
  }
  return c;
}

const Candidates& cached(int E) {
  static std::map<int, Candidates> all;
  auto it = all.find(E);
  if (it == all.end()) it = all.emplace(E, make_candidates(benchdata::cached(kSubjects), E)).first;
  return it->second;
}

// Arguments: candidate trees; 1 = the registered routine, 0 = every error summed over the rows.
void BM_TreeChoice(benchmark::State& state) {
  const Candidates& c = cached(static_cast<int>(state.range(0)));
  const bool bounded = state.range(1) == 1;
  const int n = kSubjects * benchdata::kTime, ntime = benchdata::kTime, F = kListRows;
  std::vector<int> tripleidx(6 * F);
  std::vector<double> errlist(5 * F), divlist(5 * F);
  for (auto _ : state) {
    if (bounded) {
      threetreestreechoice_(c.fitmat.data(), c.termmat.data(), &n, &c.E, &ntime, c.y.data(),
                            nullptr, &F, tripleidx.data(), errlist.data(), divlist.data());
    } else {
      kelvora::choose_tree_triples(c.fitmat.data(), c.termmat.data(), n, c.E, ntime, c.y.data(), F,
                                   tripleidx.data(), errlist.data(), divlist.data(),
                                   kelvora::ErrorScreening::never);
    }
    benchmark::DoNotOptimize(errlist.data());
  }
  state.counters["best_err"] = errlist[0];
  state.counters["triples"] = static_cast<double>(c.E) * (c.E - 1) * (c.E - 2) / 6.0;
}
BENCHMARK(BM_TreeChoice)
    ->ArgNames({"trees", "bounded"})
    ->ArgsProduct({{10, 30, 100}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

const char* const benchlegend::kText =
    "threetreestreechoice on E candidate trees over the benchmark data (4000 subjects, 5 time\n"
    "points), lists of 10 rows. The candidates are depth-4 trees with random splits, applied by\n"
    "treepredict.\n"
    "  trees:E         candidate trees (E choose 3 triples)\n"
    "  bounded:1       the registered routine (triples that cannot enter the error list are\n"
    "                  passed over by a lower bound on their error)\n"
    "  bounded:0       the same lists with every triple's error summed over all rows\n"
    "  best_err        first entry of the error list\n"
    "  triples         E choose 3\n";
