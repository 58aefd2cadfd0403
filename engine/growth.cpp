// The level-by-level growth engine shared by every tree-growing routine: which nodes are
// searched, how a node's split is selected (fixed weight or weight search), when it is accepted,
// and how the rows (and a second row set, if any) are sent to the children.
#include "engine/growth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "kelvora/candidates.h"
#include "kelvora/heap.h"
#include "kelvora/interrupt.h"
#include "kelvora/matrix.h"
#include "kelvora/pvalue.h"
#include "kelvora/routing.h"
#include "kelvora/sorting.h"
#include "kelvora/subjects.h"
#include "kelvora/workarray.h"

namespace kelvora {
namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// First maximum of every weight column, kept while the candidates stream by: the first candidate
// whose value is a number, replaced only by a strictly greater one; when every value is NaN the
// node's first candidate stands.
class Selector final : public CandidateSink {
 public:
  Selector(int nweights, bool screens) : nweights_(nweights), screens_(screens) {}

  bool screens() const override { return screens_; }

  void add(const Candidate& c, const double* wf) override {
    // Every scorer streams its candidates through here: the one place growth counts its work
    // for interrupts (a node of a 24-category nominal covariate has 2^23 - 1 of them).
    poll_interrupt();
    if (!any_) {
      any_ = true;
      first_ = c;
      for (int k = 0; k < nweights_; ++k) firstwf_[k] = wf[k];
    }
    for (int k = 0; k < nweights_; ++k) {
      if (wf[k] != wf[k]) continue;
      if (!found_[k] || wf[k] > bestwf_[k]) {
        found_[k] = true;
        bestwf_[k] = wf[k];
        best_[k] = c;
      }
    }
  }

  bool any() const { return any_; }
  const Candidate& pick(int k) const { return found_[k] ? best_[k] : first_; }
  double pickwf(int k) const { return found_[k] ? bestwf_[k] : firstwf_[k]; }

 private:
  int nweights_;
  bool screens_;
  bool any_ = false;
  Candidate first_{};
  double firstwf_[kWeightGrid] = {};
  bool found_[kWeightGrid] = {};
  double bestwf_[kWeightGrid] = {};
  Candidate best_[kWeightGrid] = {};
};

struct Accepted {
  Candidate c;
  double w;
  double wfstat;
  double pval;
  double combinedp;
};

// True when every two neighbours of the ascending table lie at least the routing tolerance apart,
// computed as the router computes its differences.
bool separated(const double* vals, int nval) {
  for (int j = 0; j + 1 < nval; ++j) {
    if (!(vals[j + 1] - vals[j] >= kRouteTolerance)) return false;
  }
  return true;
}

class Engine {
 public:
  explicit Engine(const GrowthArgs& a)
      : a_(a), D_(a.maxdepth), ncov_(a.ncol - 3), nodemat_{a.nodemat, a.n} {}

  void run() {
    initialise();
    if (a_.n < 1 || ncov_ <= 0) {
      *a_.rootonly = 1;
      return;
    }
    const std::int64_t n = a_.n;
    // The rows of every slot of the level being searched, contiguous in slot order: list 0 in
    // row order, list c (1..ncov) in ascending order of covariate c's values (rows of equal value
    // in row order). Each covariate is ordered once, at the root; below it every split hands its
    // children their rows by a stable partition, so no node sorts anything.
    GrowthWorkspace own;
    GrowthWorkspace& ws = a_.workspace != nullptr ? *a_.workspace : own;
    ws.reserve(n, a_.ncol, D_);
    WorkArray<std::int32_t>& lists = ws.lists;
    WorkArray<std::int32_t>& next_lists = ws.next_lists;
    for (std::int64_t i = 0; i < n; ++i) lists[i] = static_cast<std::int32_t>(i);
    if (a_.presorted != nullptr) {
      std::copy_n(a_.presorted, n * ncov_, lists.data() + n);
    } else {
      for (int c = 1; c <= ncov_; ++c) {
        stable_value_order(a_.datamat + (c + 2) * n, n, lists.data() + c * n);
      }
    }
    WorkArray<Slot> level(1);
    level[0] = {1, n, 0, n};
    std::int64_t nlevel = 1;
    const std::int64_t minrows = std::int64_t{a_.minnode} * a_.rowmult;
    const Mat<const double> d{a_.datamat, n};
    // A node row's position within its node; every node's row copy, orders and value lists, in
    // arrays sized for the root and reused node after node.
    WorkArray<std::int32_t>& local = ws.local;
    WorkArray<double>& copy = ws.copy;
    WorkArray<std::int32_t>& sorted = ws.sorted;
    NodeValues::Storage& storage = ws.storage;
    Accepted acc;
    for (int L = 1; L <= D_ - 1; ++L) {
      WorkArray<Slot> next(2 * nlevel);
      std::int64_t nnext = 0;
      for (std::int64_t q = 0; q < nlevel; ++q) {
        const Slot& s = level[q];
        // The root is searched whatever its size.
        if (L > 1 && s.routed < minrows) continue;
        const std::int64_t m = s.size;
        const std::int32_t* rows_of = lists.data() + s.start;
        NodeRows rows{a_.datamat, n, a_.ncol};
        // At the root the lists themselves are the node's orders (its rows are all rows).
        if (L > 1) {
          for (int c = 1; c <= a_.ncol; ++c) {
            double* out = copy.data() + (c - 1) * m;
            for (std::int64_t p = 0; p < m; ++p) out[p] = d(rows_of[p] + 1, c);
          }
          // Below the root, every node's rows come from the admitted root.
          rows = {copy.data(), m, a_.ncol, /*rows_checked=*/true};
          for (std::int64_t p = 0; p < m; ++p) local[rows_of[p]] = static_cast<std::int32_t>(p);
          for (int c = 1; c <= ncov_; ++c) {
            const std::int32_t* in = lists.data() + c * n + s.start;
            std::int32_t* out = sorted.data() + (c - 1) * m;
            for (std::int64_t p = 0; p < m; ++p) out[p] = local[in[p]];
          }
        }
        const NodeValues v(rows, a_.vartype, L > 1 ? sorted.data() : lists.data() + n, &storage);
        if (!search(rows, v, &acc)) {
          if (L == 1) *a_.rootonly = 1;
          continue;
        }
        std::int64_t cnt0 = 0, cnt1 = 0;
        write_split(v, rows_of, m, s.node, L, acc, &cnt0, &cnt1);
        next[nnext++] = {2 * s.node, cnt0, 0, 0};
        next[nnext++] = {2 * s.node + 1, cnt1, 0, 0};
      }
      if (nnext == 0 || L + 1 > D_ - 1) return;
      partition(level.data(), nlevel, L, minrows, lists.data(), next_lists.data(), next.data(),
                nnext);
      std::swap(lists, next_lists);
      level = std::move(next);
      nlevel = nnext;
    }
  }

 private:
  struct Slot {
    std::int64_t node;
    std::int64_t routed;  // rows as the router counted them
    std::int64_t start;   // the slot's rows in the lists: [start, start + size)
    std::int64_t size;
  };

  // Hands the rows of every split slot of level L to its two children (the slots of `next`, in
  // order), in every list, keeping each list's order: the rows whose entry at level L+1 is 2k,
  // then those with 2k+1. A row that went to neither child is left out, and so is a child too
  // small to be searched (fewer than minrows rows as the router counted them).
  void partition(const Slot* level, std::int64_t nlevel, int L, std::int64_t minrows,
                 const std::int32_t* lists, std::int32_t* next_lists, Slot* next,
                 std::int64_t nnext) {
    const std::int64_t n = a_.n;
    const int* below = nodemat_.col(L + 1);
    std::int64_t at = 0, fill = 0;
    for (std::int64_t q = 0; q < nlevel && at < nnext; ++q) {
      if (next[at].node != 2 * level[q].node) continue;
      const std::int64_t begin = level[q].start, end = level[q].start + level[q].size;
      // A child that is not kept takes a node number no row holds.
      const std::int64_t left = next[at].routed >= minrows ? next[at].node : -1;
      const std::int64_t right = next[at + 1].routed >= minrows ? next[at].node + 1 : -1;
      std::int64_t n0 = 0, n1 = 0;
      for (std::int64_t p = begin; p < end; ++p) {
        const int child = below[lists[p]];
        n0 += child == left;
        n1 += child == right;
      }
      next[at].start = fill;
      next[at].size = n0;
      next[at + 1].start = fill + n0;
      next[at + 1].size = n1;
      for (int c = 0; c <= ncov_; ++c) {
        const std::int32_t* in = lists + c * n;
        std::int32_t* out0 = next_lists + c * n + fill;
        std::int32_t* out1 = out0 + n0;
        for (std::int64_t p = begin; p < end; ++p) {
          const std::int32_t i = in[p];
          const int child = below[i];
          if (child == left)
            *out0++ = i;
          else if (child == right)
            *out1++ = i;
        }
      }
      fill += n0 + n1;
      at += 2;
    }
  }

  // The tables of every node slot are cleared in blocks with polls between them: at a deep
  // maxdepth they take seconds, however small the tree.
  void initialise() {
    const std::int64_t nnodes = nnodes_of(D_);
    if (a_.treemat != nullptr) fill_in_blocks(a_.treemat, nnodes * 10, 0.0);
    init_nodemat(a_.nodemat, a_.n);
    if (a_.second != nullptr) init_nodemat(a_.second->nodemat, a_.second->n);
    fill_in_blocks(a_.splitstat, nnodes, 0.0);
    *a_.rootonly = 0;
  }

  void init_nodemat(int* nm, std::int64_t n) {
    if (n < 1) return;
    fill_in_blocks(nm, n * D_, 0);
    fill_in_blocks(nm, n, 1);
  }

  // Scores and selects the split of one node; false when the node is not split.
  bool search(const NodeRows& rows, const NodeValues& v, Accepted* acc) {
    if (ncov_ <= 0 || rows.m < 1) return false;
    std::int64_t S = 0;
    for (int c = 0; c < ncov_; ++c) S += std::max(v.nsplit()[c], 0);
    if (S == 0) return false;
    if (!a_.scorer->admits(rows, a_.vartype, v)) return false;
    const bool wsearch = a_.weight == -1.0;
    const int nw = wsearch ? kWeightGrid : 1;
    Selector sel(nw, a_.screen);
    a_.scorer->score(rows, a_.vartype, v, nw, a_.weight, sel, dfvec_);
    if (!sel.any()) return false;
    const double h = static_cast<double>(std::int64_t{a_.minchild} * a_.rowmult);
    const double m = static_cast<double>(rows.m);
    auto children_ok = [&](const Candidate& c) {
      return !(c.rightcount <= h || m - c.rightcount <= h);
    };
    if (!wsearch) {
      const Candidate& c = sel.pick(0);
      const double p = pval(a_.weight, c);
      if (!(p < 1.0)) return false;
      if (!children_ok(c)) return false;
      if (p > a_.alpha) return false;
      *acc = {c, a_.weight, sel.pickwf(0), p, 0.0};
    } else {
      double best = 1.0;
      bool kept = false;
      for (int k = 0; k < kWeightGrid; ++k) {
        const Candidate& c = sel.pick(k);
        // The child-size rule decides first so that a weight it passes over costs no quadrature.
        if (children_ok(c)) {
          const double w = grid_weight(k);
          const double p = pval(w, c);
          if (p < best) {
            *acc = {c, w, (1.0 - w) * c.fint + w * c.fgroup, p, 0.0};
            best = p;
            kept = true;
          }
        }
        if (best == 0.0) break;
      }
      if (!kept) return false;
      const double p_int = pval(0.0, acc->c);
      const double p_group = pval(1.0, acc->c);
      acc->combinedp = 1.0 - (1.0 - p_group) * (1.0 - p_int);
      if (acc->combinedp > 1.0 - (1.0 - a_.alpha) * (1.0 - a_.alpha)) return false;
      if (best > a_.alpha) return false;
    }
    // A NaN statistic would poison the split record and every branch mean built on it.
    return !(acc->wfstat != acc->wfstat);
  }

  double pval(double w, const Candidate& c) const {
    const double fstat[2] = {c.fgroup, c.fint};
    return weightedpval(w, fstat, dfvec_, a_.betatab1, a_.betatab2);
  }

  // Records the accepted split of node k at level L and routes the rows to level L+1.
  void write_split(const NodeValues& v, const std::int32_t* node_rows, std::int64_t m,
                   std::int64_t k, int L, const Accepted& acc, std::int64_t* cnt0,
                   std::int64_t* cnt1) {
    a_.splitstat[k - 1] = acc.wfstat;
    const int cstar = acc.c.covcol;
    const int kstar = acc.c.splitno;
    const int kind = a_.vartype[cstar - 4];
    // The routing table: the node's sorted distinct values of the split covariate and the side
    // of each, computed directly for the chosen split.
    const double* vals = v.values(cstar);
    const int nval = v.nval()[cstar - 4];
    WorkArray<int> side(nval);
    for (int j = 1; j <= nval; ++j) side.at1(j) = side_of_rank(kind, kstar, j);
    int c0 = 0, c1 = 0;
    if (separated(vals, nval)) {
      // Every value lies at least the routing tolerance from the others, so each row matches
      // exactly the entry of its own rank, as the router would find it (a non-finite value
      // matches none).
      const std::int32_t* rank = v.ranks(cstar);
      const double* x = a_.datamat + (cstar - 1) * a_.n;
      int* below = a_.nodemat + L * a_.n;
      for (std::int64_t p = 0; p < m; ++p) {
        const std::int32_t i = node_rows[p];
        if (!std::isfinite(x[i])) continue;
        const int g = side[rank[p] - 1];
        below[i] = static_cast<int>(2 * k + g);
        (g == 0 ? c0 : c1) += 1;
      }
    } else {
      route_listed_rows(a_.datamat, a_.n, node_rows, m, D_, vals, side.data(), nval, cstar, a_.ncol,
                        static_cast<int>(2 * k), L + 1, a_.nodemat, &c0, &c1);
    }
    *cnt0 = c0;
    *cnt1 = c1;
    if (a_.second != nullptr) route_second(k, L, kind, cstar, vals, side.data(), nval);
    if (a_.treemat != nullptr) {
      const std::int64_t nnodes = nnodes_of(D_);
      const Mat<double> t{a_.treemat, nnodes};
      t(k, 1) = static_cast<double>(k);
      t(k, 2) = acc.w;
      t(k, 3) = 1.0 - acc.w;
      t(k, 4) = cstar;
      t(k, 5) = kstar;
      t(k, 6) = acc.c.fgroup;
      t(k, 7) = acc.c.fint;
      t(k, 8) = acc.w * acc.c.fgroup + (1.0 - acc.w) * acc.c.fint;
      t(k, 9) = acc.pval;
      t(k, 10) = acc.combinedp;
    }
  }

  void route_second(std::int64_t k, int L, int kind, int cstar, const double* vals, const int* side,
                    int nval) {
    SecondSet& s = *a_.second;
    int c0 = 0, c1 = 0;
    if (kind != 1 || s.policy == RoutePolicy::OwnTable) {
      route_rows(s.data, static_cast<int>(s.n), a_.ncol, D_, vals, side, nval, cstar,
                 static_cast<int>(2 * k), L + 1, s.nodemat, s.nodemat, &c0, &c1);
      return;
    }
    // The smallest value sent to side 1.
    double cut = vals[nval - 1];
    for (int j = 0; j + 1 < nval; ++j) {
      if (side[j] != side[j + 1]) {
        cut = vals[j + 1];
        break;
      }
    }
    if (s.policy == RoutePolicy::Threshold) {
      const Mat<const double> d{s.data, s.n};
      const Mat<int> nm{s.nodemat, s.n};
      for (std::int64_t i = 1; i <= s.n; ++i) {
        if (nm(i, L) != k) continue;
        const double x = d(i, cstar);
        if (x != x) continue;  // a NaN is on neither side of the cut: it stops here
        nm(i, L + 1) = static_cast<int>(x >= cut ? 2 * k + 1 : 2 * k);
      }
      return;
    }
    // Rebuild over every value of the whole data set, each side by comparison with the cut.
    if (s.n < 1 || s.whole == nullptr) return;
    std::int64_t nall = 0;
    const double* wv = s.whole->values(cstar, &nall);
    WorkArray<int> wside(nall);
    for (std::int64_t j = 0; j < nall; ++j) wside[j] = wv[j] >= cut ? 1 : 0;
    route_rows(s.data, static_cast<int>(s.n), a_.ncol, D_, wv, wside.data(), static_cast<int>(nall),
               cstar, static_cast<int>(2 * k), L + 1, s.nodemat, s.nodemat, &c0, &c1);
  }

  const GrowthArgs& a_;
  int D_;
  int ncov_;
  Mat<int> nodemat_;
  int dfvec_[5] = {0, 0, 0, 0, 0};
};

}  // namespace

namespace {

// Replaces a with an array of at least `count` elements when it is smaller.
template <class T>
void ensure(WorkArray<T>& a, std::int64_t count) {
  if (a.size() < count) a = WorkArray<T>(count);
}

}  // namespace

void NodeValues::Storage::reserve(std::int64_t m, int ncov) {
  ensure(vals, m * ncov);
  ensure(rank, m * ncov);
}

void GrowthWorkspace::reserve(std::int64_t n, int ncol, int maxdepth) {
  const int ncov = ncol > 3 ? ncol - 3 : 0;
  ensure(lists, n * (ncov + 1));
  ensure(next_lists, n * (ncov + 1));
  ensure(local, n);
  if (maxdepth > 2) {
    ensure(copy, n * ncol);
    ensure(sorted, n * ncov);
  }
  storage.reserve(n, ncov);
}

NodeValues::NodeValues(const NodeRows& rows, const int* vartype)
    : NodeValues(rows, vartype, nullptr) {}

NodeValues::NodeValues(const NodeRows& rows, const int* vartype, const std::int32_t* sorted,
                       Storage* storage)
    : ld_(rows.m > 0 ? rows.m : 0),
      own_vals_(storage != nullptr ? 0 : ld_ * (rows.ncol > 3 ? rows.ncol - 3 : 0)),
      own_rank_(storage != nullptr ? 0 : ld_ * (rows.ncol > 3 ? rows.ncol - 3 : 0)),
      own_order_(sorted != nullptr ? 0 : ld_ * (rows.ncol > 3 ? rows.ncol - 3 : 0)),
      vals_(storage != nullptr ? storage->vals.data() : own_vals_.data()),
      rank_(storage != nullptr ? storage->rank.data() : own_rank_.data()),
      order_(sorted != nullptr ? sorted : own_order_.data()),
      nval_(rows.ncol > 3 ? rows.ncol - 3 : 0),
      nsplit_(rows.ncol > 3 ? rows.ncol - 3 : 0),
      by_rank_(rows.ncol > 3 ? rows.ncol - 3 : 0) {
  for (int c = 4; c <= rows.ncol; ++c) {
    const double* x = rows.data + (c - 1) * rows.m;
    const std::int32_t* order = order_ + (c - 4) * ld_;
    if (sorted == nullptr) stable_value_order(x, ld_, own_order_.data() + (c - 4) * ld_);
    // The distinct rule of the sorted value lists: a value is listed when it differs from its
    // predecessor at all (0.0 and -0.0 are one value).
    double* vals = vals_ + (c - 4) * ld_;
    std::int32_t* rank = rank_ + (c - 4) * ld_;
    std::int64_t k = 0;
    double prev = 0.0;
    bool by_rank = true;
    for (std::int64_t j = 0; j < ld_; ++j) {
      const double xv = x[order[j]];
      if (j == 0 || std::fabs(xv - prev) > 0) {
        vals[k++] = xv;
      } else if (order[j] < order[j - 1]) {
        by_rank = false;  // -0.0 rows before 0.0 rows of an earlier row
      }
      rank[order[j]] = static_cast<std::int32_t>(k);
      prev = xv;
    }
    if (ld_ == 0) k = 1;  // as an empty list counts
    nval_[c - 4] = static_cast<int>(k);
    nsplit_[c - 4] = nsplit_of(vartype[c - 4], k);
    by_rank_[c - 4] = by_rank;
  }
}

bool node_admissible(const NodeRows& r, const int* vartype, const NodeValues& v, bool every_time) {
  const std::int64_t m = r.m;
  if (m < 3) return false;
  const Mat<const double> d{r.data, m};
  // Row checks hold for every subset of rows that passed them.
  if (!r.rows_checked) {
    std::int64_t x = 0;
    for (std::int64_t i = 1; i <= m; ++i) {
      if (!round_in_range(d(i, 2), 1, kInt32Max, &x)) return false;
      if (!round_in_range(d(i, 3), 1, kInt32Max, &x)) return false;
    }
    for (int c = 4; c <= r.ncol; ++c) {
      const double* col = d.col(c);
      for (std::int64_t i = 0; i < m; ++i) {
        if (col[i] != col[i]) return false;
      }
    }
  }
  for (int c = 4; c <= r.ncol; ++c) {
    if (vartype[c - 4] == kNominal && v.nval()[c - 4] > 31) return false;
  }
  const int T = largest_rounded(d.col(3), m);
  if (T < 2) return false;
  if (every_time) {
    // A time index that no row holds makes every incremental candidate NaN.
    if (T > m) return false;
    WorkArray<unsigned char> seen(T);
    for (int t = 0; t < T; ++t) seen[t] = 0;
    for (std::int64_t i = 1; i <= m; ++i) seen[std::llround(d(i, 3)) - 1] = 1;
    for (int t = 0; t < T; ++t) {
      if (!seen[t]) return false;
    }
  }
  WorkArray<std::int32_t> subj(m);
  const int N = number_subjects(d.col(2), m, subj.data());
  if (N < 3) return false;
  return std::int64_t{T - 1} * std::int64_t{N - 2} <= kInt32Max;
}

WholeValues::WholeValues(const double* data, std::int64_t n, int ncol)
    : data_(data),
      n_(n < 0 ? 0 : n),
      ncol_(ncol),
      vals_(n_ * (ncol > 3 ? ncol - 3 : 0)),
      count_(ncol > 3 ? ncol - 3 : 0) {
  for (int c = 0; c < ncol - 3; ++c) count_[c] = -1;
}

const double* WholeValues::values(int covcol, std::int64_t* count) {
  double* v = vals_.data() + (covcol - 4) * n_;
  std::int64_t& k = count_[covcol - 4];
  if (k < 0) k = n_ >= 1 ? distinct_values(data_ + (covcol - 1) * n_, n_, v) : 0;
  *count = k;
  return v;
}

void grow_tree(const GrowthArgs& a) {
  if (a.maxdepth < 2 || a.maxdepth > 31) return;
  Engine(a).run();
}

}  // namespace kelvora
