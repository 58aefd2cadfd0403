// The level-by-level growth engine shared by every tree-growing routine: which nodes are
// searched, how a node's split is selected (fixed weight or weight search), when it is accepted,
// and how the rows (and a second row set, if any) are sent to the children.
#include "engine/growth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "kelvora/candidates.h"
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

// A node can be searched only when its analysis is defined and every table index it produces is
// valid: at least 3 subjects and 2 time points, ids and time indices that round to 1..INT32_MAX,
// no NaN in the ids, times or covariates, every time index 1..T present (a missing one makes
// every candidate's statistic NaN, which can never be accepted), nominal covariates with at most
// 31 values, and a (T-1)(N-2) that fits the 32-bit degrees of freedom.
bool node_searchable(const NodeRows& r, const int* vartype, const int* nval) {
  const std::int64_t m = r.m;
  if (m < 3) return false;
  const Mat<const double> d{r.data, m};
  std::int64_t v = 0;
  for (std::int64_t i = 1; i <= m; ++i) {
    if (!round_in_range(d(i, 2), 1, kInt32Max, &v)) return false;
    if (!round_in_range(d(i, 3), 1, kInt32Max, &v)) return false;
  }
  for (int c = 4; c <= r.ncol; ++c) {
    const double* x = d.col(c);
    for (std::int64_t i = 0; i < m; ++i) {
      if (x[i] != x[i]) return false;
    }
    if (vartype[c - 4] == 2 && nval[c - 4] > 31) return false;
  }
  const int T = largest_rounded(d.col(3), m);
  if (T < 2 || T > m) return false;
  {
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

// First maximum of every weight column, kept while the candidates stream by: the first candidate
// whose value is a number, replaced only by a strictly greater one; when every value is NaN the
// node's first candidate stands.
class Selector final : public CandidateSink {
 public:
  explicit Selector(int nweights) : nweights_(nweights) {}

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

class Engine {
 public:
  explicit Engine(const GrowthArgs& a)
      : a_(a), D_(a.maxdepth), ncov_(a.ncol - 3),
        nodemat_{a.nodemat, a.n},
        nval_(ncov_), nsplit_(ncov_) {}

  void run() {
    initialise();
    NodeRows root{a_.datamat, a_.n, a_.ncol};
    Accepted acc;
    if (!search(root, &acc)) {
      *a_.rootonly = 1;
      return;
    }
    std::int64_t cnt0 = 0, cnt1 = 0;
    write_split(root, 1, 1, acc, &cnt0, &cnt1);
    if (D_ <= 2) return;
    // Node slots of the level being searched that hold rows, in slot order.
    WorkArray<Slot> level(2);
    level[0] = {2, cnt0};
    level[1] = {3, cnt1};
    std::int64_t nlevel = 2;
    const std::int64_t minrows = std::int64_t{a_.minnode} * a_.rowmult;
    const Mat<const double> d{a_.datamat, a_.n};
    for (int L = 2; L <= D_ - 1; ++L) {
      WorkArray<Slot> next(2 * nlevel);
      std::int64_t nnext = 0;
      WorkArray<std::int64_t> rowstart(nlevel + 1);
      WorkArray<std::int64_t> rowidx(a_.n);
      gather_rows(level.data(), nlevel, L, rowstart.data(), rowidx.data());
      for (std::int64_t q = 0; q < nlevel; ++q) {
        const Slot s = level[q];
        if (s.rows < minrows) continue;
        const std::int64_t m = rowstart[q + 1] - rowstart[q];
        WorkArray<double> copy(m * a_.ncol);
        for (int c = 1; c <= a_.ncol; ++c) {
          double* out = copy.data() + (c - 1) * m;
          for (std::int64_t p = 0; p < m; ++p) out[p] = d(rowidx[rowstart[q] + p] + 1, c);
        }
        NodeRows rows{copy.data(), m, a_.ncol};
        if (!search(rows, &acc)) continue;
        write_split(rows, s.node, L, acc, &cnt0, &cnt1);
        next[nnext++] = {2 * s.node, cnt0};
        next[nnext++] = {2 * s.node + 1, cnt1};
      }
      if (nnext == 0) return;
      level = std::move(next);
      nlevel = nnext;
    }
  }

 private:
  struct Slot {
    std::int64_t node;
    std::int64_t rows;  // as the router counted them
  };

  void initialise() {
    const std::int64_t nnodes = (std::int64_t{1} << D_) - 1;
    if (a_.treemat != nullptr) {
      for (std::int64_t i = 0; i < nnodes * 10; ++i) a_.treemat[i] = 0.0;
    }
    init_nodemat(a_.nodemat, a_.n);
    if (a_.second != nullptr) init_nodemat(a_.second->nodemat, a_.second->n);
    for (std::int64_t k = 0; k < nnodes; ++k) a_.splitstat[k] = 0.0;
    *a_.rootonly = 0;
  }

  void init_nodemat(int* nm, std::int64_t n) {
    if (n < 1) return;
    for (std::int64_t i = 0; i < n * D_; ++i) nm[i] = 0;
    for (std::int64_t i = 0; i < n; ++i) nm[i] = 1;
  }

  // Row indices (0-based) of every slot of level L, each slot's rows in row order; slot q owns
  // idx[start[q] .. start[q+1]). Slots are in increasing node order.
  void gather_rows(const Slot* level, std::int64_t nlevel, int L, std::int64_t* start,
                   std::int64_t* idx) {
    WorkArray<std::int64_t> slot_of(a_.n);
    for (std::int64_t q = 0; q <= nlevel; ++q) start[q] = 0;
    const int* col = nodemat_.col(L);
    for (std::int64_t i = 0; i < a_.n; ++i) {
      const std::int64_t v = col[i];
      const Slot* it = std::lower_bound(level, level + nlevel, v,
                                        [](const Slot& s, std::int64_t x) { return s.node < x; });
      slot_of[i] = (it == level + nlevel || it->node != v) ? -1 : it - level;
      if (slot_of[i] >= 0) ++start[slot_of[i] + 1];
    }
    for (std::int64_t q = 1; q <= nlevel; ++q) start[q] += start[q - 1];
    WorkArray<std::int64_t> fill(nlevel);
    for (std::int64_t q = 0; q < nlevel; ++q) fill[q] = start[q];
    for (std::int64_t i = 0; i < a_.n; ++i) {
      if (slot_of[i] >= 0) idx[fill[slot_of[i]]++] = i;
    }
  }

  // Scores and selects the split of one node; false when the node is not split.
  bool search(const NodeRows& rows, Accepted* acc) {
    if (ncov_ <= 0 || rows.m < 1) return false;
    for (int c = 0; c < ncov_; ++c) nval_[c] = nsplit_[c] = 0;
    splitcount(static_cast<int>(rows.m), ncov_, rows.data, a_.vartype, nsplit_.data(),
               nval_.data());
    std::int64_t S = 0;
    for (int c = 0; c < ncov_; ++c) {
      if (a_.vartype[c] != 1 && a_.vartype[c] != 2) nsplit_[c] = 0;
      S += std::max(nsplit_[c], 0);
    }
    if (S == 0) return false;
    if (!node_searchable(rows, a_.vartype, nval_.data())) return false;
    const bool wsearch = a_.weight == -1.0;
    const int nw = wsearch ? kWeightGrid : 1;
    Selector sel(nw);
    a_.scorer(rows, a_.vartype, nval_.data(), nsplit_.data(), nw, a_.weight, sel, dfvec_);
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
  void write_split(const NodeRows& rows, std::int64_t k, int L, const Accepted& acc,
                   std::int64_t* cnt0, std::int64_t* cnt1) {
    a_.splitstat[k - 1] = acc.wfstat;
    const int cstar = acc.c.covcol;
    const int kstar = acc.c.splitno;
    const int kind = a_.vartype[cstar - 4];
    // The routing table: the node's sorted distinct values of the split covariate and the side
    // of each, computed directly for the chosen split.
    const double* x = rows.data + (cstar - 1) * rows.m;
    const int nval = nval_[cstar - 4];
    WorkArray<double> vals(nval);
    distinct_values(x, rows.m, vals.data());
    WorkArray<int> side(nval);
    for (int j = 1; j <= nval; ++j) {
      if (kind == 1) {
        side.at1(j) = j > kstar ? 1 : 0;
      } else {
        side.at1(j) = j == 1 ? 0 : static_cast<int>((static_cast<std::uint32_t>(kstar) >> (j - 2)) & 1u);
      }
    }
    int c0 = 0, c1 = 0;
    route_rows(a_.datamat, static_cast<int>(a_.n), a_.ncol, D_, vals.data(), side.data(), nval, cstar,
               static_cast<int>(2 * k), L + 1, a_.nodemat, a_.nodemat, &c0, &c1);
    *cnt0 = c0;
    *cnt1 = c1;
    if (a_.second != nullptr) route_second(k, L, kind, cstar, vals.data(), side.data(), nval);
    if (a_.treemat != nullptr) {
      const std::int64_t nnodes = (std::int64_t{1} << D_) - 1;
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

  void route_second(std::int64_t k, int L, int kind, int cstar, const double* vals,
                    const int* side, int nval) {
    SecondSet& s = *a_.second;
    int c0 = 0, c1 = 0;
    if (kind != 1) {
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
    if (s.rule == SecondRule::Threshold) {
      const Mat<const double> d{s.data, s.n};
      const Mat<int> nm{s.nodemat, s.n};
      for (std::int64_t i = 1; i <= s.n; ++i) {
        if (nm(i, L) != k) continue;
        nm(i, L + 1) = static_cast<int>(d(i, cstar) >= cut ? 2 * k + 1 : 2 * k);
      }
      return;
    }
    // Rebuild over every value of the whole data set, each side by comparison with the cut.
    if (s.n < 1 || s.whole == nullptr) return;
    std::int64_t nall = 0;
    const double* wv = s.whole->values(cstar, &nall);
    WorkArray<int> wside(nall);
    for (std::int64_t j = 0; j < nall; ++j) wside[j] = wv[j] >= cut ? 1 : 0;
    route_rows(s.data, static_cast<int>(s.n), a_.ncol, D_, wv, wside.data(),
               static_cast<int>(nall), cstar, static_cast<int>(2 * k), L + 1, s.nodemat,
               s.nodemat, &c0, &c1);
  }

  const GrowthArgs& a_;
  int D_;
  int ncov_;
  Mat<int> nodemat_;
  WorkArray<int> nval_;
  WorkArray<int> nsplit_;
  int dfvec_[5] = {0, 0, 0, 0, 0};
};

}  // namespace

WholeValues::WholeValues(const double* data, std::int64_t n, int ncol)
    : data_(data), n_(n < 0 ? 0 : n), ncol_(ncol),
      vals_(n_ * (ncol > 3 ? ncol - 3 : 0)), count_(ncol > 3 ? ncol - 3 : 0) {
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
