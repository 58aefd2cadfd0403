// Growth time of the row-wise analysis (threetreestreegrowth) next to the incremental one
// (treegrowth) on the growth benchmark's data, and of the bootstrap growth on a bootstrap sample of
// the same subjects with the original rows routed along as its reference rows. Figures are
// milliseconds per growth; "ratio" on the three-trees rows is its time over treegrowth's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "kelvora/routines.h"
#include "support/bench_data.h"
#include "support/legend.h"

namespace {

using benchdata::Data;
using Clock = std::chrono::steady_clock;
// All nodes of a full tree of the depth, as in the output sizes below.
constexpr int kNnodes = (1 << benchdata::kMaxDepth) - 1;

struct Out {
  // refnodemat is written only by the bootstrap growth and is sized by nref, so a zero nref leaves
  // it empty for the other two growths.
  std::vector<int> nodemat, refnodemat;
  std::vector<double> splitstat, treemat;
  int rootonly = 0;
  Out(int n, int nref)
      : nodemat(static_cast<std::size_t>(n) * benchdata::kMaxDepth),
        refnodemat(static_cast<std::size_t>(nref) * benchdata::kMaxDepth),
        splitstat(kNnodes), treemat(kNnodes * 10) {}
};

// Which growth: 0 treegrowth, 1 threetreestreegrowth, 2 threetreesboottreegrowth.
double grow_once(int which, const Data& d, const std::vector<double>& boot, double weight,
                 Out* o) {
  // Held in locals because every routine takes its arguments by address.
  const int maxdepth = benchdata::kMaxDepth, minchild = benchdata::kMinChild,
            minnode = benchdata::kMinNode, ncol = benchdata::kNcol, rowmult = benchdata::kTime;
  const double alpha = benchdata::kAlpha, spare = 0.0;
  // The clock starts after the locals are set, so only the growth call itself is timed.
  const auto t0 = Clock::now();
  if (which == 0) {
    treegrowth_(&weight, &maxdepth, &minchild, &minnode, &alpha, &d.n, &ncol, &rowmult,
                d.mat.data(), benchdata::kVartype, d.betatab1.data(), d.betatab2.data(), &spare,
                &spare, o->nodemat.data(), o->splitstat.data(), &o->rootonly, o->treemat.data());
  } else if (which == 1) {
    threetreestreegrowth_(&weight, &maxdepth, &minchild, &minnode, &alpha, &d.n, &ncol, &rowmult,
                          d.mat.data(), benchdata::kVartype, d.betatab1.data(),
                          d.betatab2.data(), &spare, &spare, o->nodemat.data(),
                          o->splitstat.data(), &o->rootonly, o->treemat.data());
  } else {
    // Here the bootstrap sample is the data, while d.mat with d.n rows goes in as the reference
    // rows, whose nodes land in refnodemat. The argument order differs from that of the two calls
    // above.
    threetreesboottreegrowth_(o->nodemat.data(), o->refnodemat.data(), o->splitstat.data(),
                              &o->rootonly, &d.n, &ncol, boot.data(), benchdata::kVartype,
                              &weight, d.betatab1.data(), d.betatab2.data(), &spare, &spare,
                              &rowmult, &minchild, d.mat.data(), &d.n, &alpha, &maxdepth,
                              &minnode);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A bootstrap sample of the data's subjects drawn with the data's own Park-Miller stream.
std::vector<double> bootstrap_of(const Data& d) {
  // Same column-major layout as d.mat: each column holds d.n rows, kTime per subject.
  std::vector<double> b(d.mat.size());
  benchdata::ParkMiller g;
  for (int s = 1; s <= d.nsubj; ++s) {
    // A 0-based subject drawn with replacement. If next() returns 0.37 with 250 subjects, subject
    // 92 is copied, its rows starting at 92 * kTime.
    const int from = static_cast<int>(g.next() * d.nsubj);
    for (int t = 0; t < benchdata::kTime; ++t) {
      for (int c = 1; c <= benchdata::kNcol; ++c) {
        // Row (s - 1) * kTime + t of column c. Subject s of the sample takes the rows of the s-th
        // block.
        const std::size_t to = static_cast<std::size_t>(c - 1) * d.n + (s - 1) * benchdata::kTime + t;
        // Column 2 gets the new number s instead of the drawn subject's value, so two draws of one
        // subject carry different values there.
        b[to] = c == 2 ? s : d.mat[static_cast<std::size_t>(c - 1) * d.n + from * benchdata::kTime + t];
      }
    }
  }
  return b;
}

// Arguments: subjects; weight mode 0 = fixed weight 0.5, 1 = weight search; growth (see above).
void BM_Growth(benchmark::State& state) {
  const Data& d = benchdata::cached(static_cast<int>(state.range(0)));
  const double weight = state.range(1) == 0 ? 0.5 : -1.0;
  const int which = static_cast<int>(state.range(2));
  // Only growth 2 reads the sample; the others get an empty vector they never touch.
  const std::vector<double> boot = which == 2 ? bootstrap_of(d) : std::vector<double>();
  // nref equals d.n because the bootstrap growth routes all d.n original rows.
  Out o(d.n, d.n);
  double total = 0.0;
  for (auto _ : state) total += grow_once(which, d, boot, weight, &o);
  const double per = total / static_cast<double>(state.iterations());
  state.counters["ms"] = 1e3 * per;
  int splits = 0;
  // Counts the positive split statistics of the last growth, since o is reused by every iteration.
  for (double v : o.splitstat) splits += v > 0.0;
  state.counters["splits"] = splits;
  if (which == 1) {
    // A separate output with no reference rows. It times three treegrowth runs on the same rows
    // for the ratio's denominator.
    Out single(d.n, 0);
    double t = 0.0;
    for (int r = 0; r < 3; ++r) t += grow_once(0, d, boot, weight, &single);
    // With 30 ms per row-wise growth and three treegrowth runs totalling 30 ms, the ratio is 30 /
    // 10 = 3.
    state.counters["ratio"] = per / (t / 3.0);
  }
}
// Four subject counts times two weight modes times three growths give 24 runs.
BENCHMARK(BM_Growth)
    ->ArgNames({"subjects", "wsearch", "growth"})
    ->ArgsProduct({{250, 1000, 4000, 16000}, {0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

const char* const benchlegend::kText =
    "Growth on the growth benchmark's data (5 time points, 5 ordered and 1 nominal covariate,\n"
    "maxdepth 4, alpha 0.05): treegrowth (growth:0), threetreestreegrowth (growth:1, every\n"
    "candidate analysed row by row) and threetreesboottreegrowth (growth:2, on a bootstrap sample\n"
    "of the subjects with the original rows routed along as reference rows).\n"
    "  wsearch:0/1     weight 0.5 / the weight search\n"
    "  ms              milliseconds per growth\n"
    "  splits          splits of the grown tree\n"
    "  ratio           (growth:1 only) its time over treegrowth's on the same rows\n";
