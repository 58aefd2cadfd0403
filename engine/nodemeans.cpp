// Node means of a tree's learning rows by terminal node and time index, the fitted values they
// give, and the test loss and predictive R-squared of a fold tree built on them. The tables
// follow the deepest terminal node, up to every node slot of the depth, so every loop over them
// or over the rows polls in blocks.
#include "engine/nodemeans.h"

#include <algorithm>
#include <limits>

#include "kelvora/entry.h"
#include "kelvora/export.h"
#include "kelvora/heap.h"
#include "kelvora/interrupt.h"
#include "kelvora/matrix.h"
#include "kelvora/routines.h"
#include "kelvora/workarray.h"

namespace kelvora {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Time index by truncation; 0 when the value lies outside 1..ntime (NaN included).
inline int time_index(double x, int ntime) {
  if (!(x >= 1.0 && x < static_cast<double>(ntime) + 1.0)) return 0;
  return static_cast<int>(x);
}

// Number of leading node-matrix columns before the first all-zero column.
int effective_depth(const int* nodemat, std::int64_t n, int maxdepth) {
  const Mat<const int> nm{nodemat, n};
  for (int L = 1; L <= maxdepth; ++L) {
    bool any = false;
    for (std::int64_t i = 1; i <= n && !any; ++i) any = nm(i, L) != 0;
    if (!any) return L - 1;
    poll_interrupt();
  }
  return maxdepth;
}

// Deepest positive entry of row i within the effective depth; 0 when there is none or it is not
// a node slot of the tree.
inline std::int64_t terminal_node(const Mat<const int>& nm, std::int64_t i, int depth,
                                  std::int64_t nnodes) {
  for (int L = depth; L >= 1; --L) {
    const std::int64_t v = nm(i, L);
    if (v > 0) return v <= nnodes ? v : 0;
  }
  return 0;
}

// Calls f(i, e, t) for rows i = 1..n of a data set and its node matrix: t the row's time index
// (0 outside 1..ntime), e its terminal node (0 when t is 0 or the row has none).
template <class F>
void each_row_terminal(const int* nodemat, const double* data, std::int64_t n, int maxdepth,
                       int ntime, F f) {
  const std::int64_t nnodes = nnodes_of(maxdepth);
  const Mat<const int> nm{nodemat, n};
  const Mat<const double> d{data, n};
  const int depth = effective_depth(nodemat, n, maxdepth);
  for_blocks(1, n + 1, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first; i < last; ++i) {
      const int t = time_index(d(i, 3), ntime);
      f(i, t > 0 ? terminal_node(nm, i, depth, nnodes) : 0, t);
    }
  });
}

// Response sums and counts of the learning rows by (terminal node, time index), for the nodes
// 1..vmax and the time indices 1..tmax that hold rows: a cell beyond either would stay empty,
// so the tables follow the data, not ntime.
struct NodeSums {
  std::int64_t vmax = 0;
  int ntime;
  int tmax = 0;
  WorkArray<std::int64_t> term;  // terminal node of every learning row (0: none)
  WorkArray<double> sum{0}, cnt{0};

  NodeSums(const double* data, std::int64_t n, const int* nodemat, int maxdepth, int nt)
      : ntime(nt), term(n) {
    const Mat<const double> d{data, n};
    each_row_terminal(nodemat, data, n, maxdepth, ntime, [&](std::int64_t i, std::int64_t e, int t) {
      term.at1(i) = e;
      vmax = std::max(vmax, e);
      if (e > 0) tmax = std::max(tmax, t);
    });
    sum = WorkArray<double>(vmax * tmax);
    cnt = WorkArray<double>(vmax * tmax);
    sum.fill(0.0);
    cnt.fill(0.0);
    for_blocks(1, n + 1, [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t i = first; i < last; ++i) {
        const std::int64_t e = term.at1(i);
        if (e == 0) continue;
        const std::int64_t c = (e - 1) * tmax + time_index(d(i, 3), ntime) - 1;
        sum[c] += d(i, 1);
        cnt[c] += 1.0;
      }
    });
  }
  // t lies in 1..tmax: the time index of a learning row, or of any row at a complete node.
  double mean(std::int64_t v, int t) const {
    const std::int64_t c = (v - 1) * tmax + t - 1;
    return sum[c] / cnt[c];
  }
  // The node is the terminal node of at least one learning row.
  bool holds(std::int64_t v) const {
    if (v < 1 || v > vmax) return false;
    for (int t = 0; t < tmax; ++t) {
      if (cnt[(v - 1) * tmax + t] > 0.0) return true;
    }
    return false;
  }
  // The node holds learning rows at every time index 1..ntime.
  bool complete(std::int64_t v) const {
    if (v < 1 || v > vmax || tmax < ntime) return false;
    for (int t = 0; t < ntime; ++t) {
      if (!(cnt[(v - 1) * tmax + t] > 0.0)) return false;
    }
    return true;
  }
};

}  // namespace

void predict_by_node_means(std::int64_t n, int ntime, int maxdepth, const int* nodemat,
                           const double* datamat, double* fitvec, int* termvec) {
  if (maxdepth < 1 || maxdepth > 31 || n < 1) return;
  const int nt = std::max(ntime, 0);
  NodeSums s(datamat, n, nodemat, maxdepth, nt);
  const Mat<const double> d{datamat, n};
  for_blocks(1, n + 1, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first; i < last; ++i) {
      const std::int64_t e = s.term.at1(i);
      termvec[i - 1] = static_cast<int>(e);
      // A row's own cell holds at least that row, so its mean is defined.
      fitvec[i - 1] = e == 0 ? kNaN : s.mean(e, time_index(d(i, 3), nt));
    }
  });
}

void predict_reference(std::int64_t nref, std::int64_t n, int ntime, int maxdepth,
                       const int* nodemat, const int* refnodemat, const double* datamat,
                       const double* refdata, double* fitvec, int* termvec) {
  if (maxdepth < 1 || maxdepth > 31 || nref < 1) return;
  const int nt = std::max(ntime, 0);
  NodeSums s(datamat, std::max<std::int64_t>(n, 0), nodemat, maxdepth, nt);
  each_row_terminal(refnodemat, refdata, nref, maxdepth, nt, [&](std::int64_t k, std::int64_t e,
                                                                  int t) {
    termvec[k - 1] = static_cast<int>(e);
    // A reference row can end where no learning row ends (an internal node of the learning
    // tree, or below a cut); such a node's means are the table's initial 0. A time index that
    // no learning row holds is an empty cell, 0/0.
    fitvec[k - 1] = e == 0 ? kNaN : !s.holds(e) ? 0.0 : t <= s.tmax ? s.mean(e, t) : kNaN;
  });
}

void fold_test_scores(const double* traindata, std::int64_t ntrain, const int* nodemat,
                      const double* testdata, int ntime, const int* testnodemat,
                      std::int64_t ntest, int maxdepth, double* testloss, double* predr2) {
  if (maxdepth < 1 || maxdepth > 31) return;
  const int nt = std::max(ntime, 0);
  const std::int64_t ntr = std::max<std::int64_t>(ntrain, 0);
  const std::int64_t nte = std::max<std::int64_t>(ntest, 0);
  NodeSums s(traindata, ntr, nodemat, maxdepth, nt);
  // Squared test errors per (node, time index), each cell summed in test-row order. Only
  // complete nodes are charged, and those exist only when tmax is ntime.
  const int tt = s.tmax;
  WorkArray<double> err(s.vmax * tt);
  err.fill(0.0);
  WorkArray<unsigned char> complete(s.vmax);
  for_blocks(1, s.vmax + 1, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t v = first; v < last; ++v) complete.at1(v) = s.complete(v) ? 1 : 0;
  });
  const Mat<const int> tm{testnodemat, nte};
  const Mat<const double> td{testdata, nte};
  bool charged = false;
  for_blocks(1, nte + 1, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first; i < last; ++i) {
      const int t = time_index(td(i, 3), nt);
      if (t == 0) continue;
      for (int L = 1; L <= maxdepth; ++L) {
        const std::int64_t v = tm(i, L);
        if (v < 1 || v > s.vmax || node_level(v) != L || !complete.at1(v)) continue;
        const double r = td(i, 1) - s.mean(v, t);
        err[(v - 1) * tt + t - 1] += r * r;
        charged = true;
      }
    }
  });
  // Summed time index by time index, nodes in order within each.
  double sse = 0.0;
  for (int t = 0; t < tt; ++t) {
    for_blocks(0, s.vmax, [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t v = first; v < last; ++v) sse += err[v * tt + t];
    });
  }
  if (testloss != nullptr) *testloss = sse;
  if (predr2 != nullptr) {
    double ysum = 0.0;
    for_blocks(1, nte + 1, [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t i = first; i < last; ++i) ysum += td(i, 1);
    });
    const double ybar = ysum / static_cast<double>(nte);
    double sst = 0.0;
    for_blocks(1, nte + 1, [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t i = first; i < last; ++i) sst += (td(i, 1) - ybar) * (td(i, 1) - ybar);
    });
    // Test rows of which none was charged to a node measure nothing, not a perfect fit.
    *predr2 = (nte > 0 && !charged) ? kNaN : 1.0 - sse / sst;
  }
}

}  // namespace kelvora

#define KELVORA_PREDICT_NAMES(X) X(treepredict_) X(threetreestreepredict_)
#define KELVORA_DEFINE(name)                                                                       \
  KELVORA_API void name(const int* n, const int* ntime, const int* maxdepth, const void*,          \
                        const int* nodemat, const double* datamat, double* fitvec, int* termvec) { \
    kelvora::registered_routine([&] {                                                              \
      kelvora::predict_by_node_means(*n, *ntime, *maxdepth, nodemat, datamat, fitvec, termvec);    \
    });                                                                                            \
  }
KELVORA_PREDICT_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE

// The fold scores: each entry names the output it writes, the test loss or the predictive R².
#define KELVORA_FOLDSCORE_NAMES(X)                                                      \
  X(cvlosspredict_, out, nullptr) X(threetreesttcvlosspredict_, out, nullptr)           \
  X(threetreesbootcvlosspredict_, out, nullptr) X(r2cv_, nullptr, out)                  \
  X(threetreesttr2cv_, nullptr, out)
#define KELVORA_DEFINE(name, loss, r2)                                                         \
  KELVORA_API void name(const double* traindata, const int* ntrain, const int* nodemat,       \
                        const double* testdata, const int*, const int* ntime,                 \
                        const int* testnodemat, const int* ntest, const int* maxdepth,        \
                        double* out) {                                                        \
    kelvora::fold_test_scores(traindata, *ntrain, nodemat, testdata, *ntime, testnodemat,     \
                              *ntest, *maxdepth, loss, r2);                                   \
  }
KELVORA_FOLDSCORE_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE
