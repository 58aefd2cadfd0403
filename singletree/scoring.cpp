// Incremental split-plot scoring of a node's candidate splits for the single-tree growth: the
// node's statistics are formed once, an ordered covariate is swept by moving its rows to side 0
// bucket by bucket, a nominal covariate is scored by one pass over the rows per partition. For a
// selection that keeps only first maxima, every candidate is bracketed first and only those
// that can be chosen are computed exactly.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "engine/growth.h"
#include "engine/lanes.h"
#include "engine/screening.h"
#include "kelvora/candidates.h"
#include "kelvora/interrupt.h"
#include "kelvora/matrix.h"
#include "kelvora/sorting.h"
#include "kelvora/subjects.h"
#include "kelvora/workarray.h"

namespace kelvora {
namespace {

// Consecutive ordered splits whose subject terms are summed together.
constexpr int kBatch = kLaneCount;

inline double sq(double x) { return x * x; }

// Everything of a node that does not depend on the candidate.
struct NodeStats {
  std::int64_t m = 0;
  int T = 0;
  int N = 0;
  double ybar = 0.0;
  double ss_total = 0.0;
  double ss_time = 0.0;
  double df_subj = 0.0;  // N - 2
  double df_time = 0.0;  // T - 1
  double df_err = 0.0;   // (T - 1)(N - 2)
};

// Per-candidate state: the two sides and the 2T side-by-time cells.
struct SideState {
  double sum[2];
  double cnt[2];
  WorkArray<double> cellsum;  // index (t - 1) * 2 + g
  WorkArray<double> cellcnt;
  explicit SideState(int T) : cellsum(2 * std::int64_t{T}), cellcnt(2 * std::int64_t{T}) {}
};

// The subject term of kBatch ordered splits ks[0..kBatch): for every subject, in subject order,
// its count times the squared distance of its mean from the mean of the side it is on under each
// split (side 0 from the split that first moves one of its rows). Each lane does its split's
// scalar operations, so a split's term has the same bits in any lane and batch.
template <int W>
[[gnu::always_inline]] inline void subject_terms_body(int N, const double* subjcnt,
                                                      const double* subjmean,
                                                      const std::int32_t* firstmove,
                                                      const double* ks, const double* mean0,
                                                      const double* mean1, double* out) {
  using V = typename lanes::Of<W>::D;
  constexpr int C = kBatch / W;
  V k[C], m0[C], m1[C], acc[C];
  for (int j = 0; j < C; ++j) {
    k[j] = lanes::load<W>(ks + j * W);
    m0[j] = lanes::load<W>(mean0 + j * W);
    m1[j] = lanes::load<W>(mean1 + j * W);
    acc[j] = lanes::broadcast<W>(0.0);
  }
  for (int s = 0; s < N; ++s) {
    const V fm = lanes::broadcast<W>(static_cast<double>(firstmove[s]));
    const V cnt = lanes::broadcast<W>(subjcnt[s]);
    const V ms = lanes::broadcast<W>(subjmean[s]);
    for (int j = 0; j < C; ++j) {
      const V d = ms - (fm <= k[j] ? m0[j] : m1[j]);
      acc[j] += cnt * (d * d);
    }
  }
  for (int j = 0; j < C; ++j) lanes::store<W>(out + j * W, acc[j]);
}
KELVORA_LANE_KERNEL(subject_terms, subject_terms_body)

// The sums of kBatch nominal splits side by side (one pass over the node's rows), then their
// subject terms (one pass over the subjects). Every lane adds each row to both sides, y or +0.0:
// sums that start at +0.0 never become -0.0, so each side's sum is the row-order sum of its own
// rows. A subject's side is the side of its last row, as one split at a time records it.
struct NominalBatch {
  std::int64_t m;
  int T, N;
  const double* y;
  const std::int32_t* tt;    // time index of every row, 1..T
  const std::int32_t* subj;  // subject number of every row, 1..N
  const std::int32_t* rank;  // rank of every row's category
  const double* sides;       // rank r's side under lane l at sides[r * kBatch + l], 0.0 or 1.0
  const double* subjcnt;
  const double* subjmean;
  double* cells;     // out: [2(t-1) + g][lane] sums, then the same for counts (4T * kBatch)
  double* subjside;  // scratch: N * kBatch
  double* sums;      // out: sum0, sum1, cnt0, cnt1, ss_subj, kBatch each
};

template <int W>
[[gnu::always_inline]] inline void nominal_batch_body(const NominalBatch* b) {
  using V = typename lanes::Of<W>::D;
  constexpr int C = kBatch / W;
  const std::int64_t ncell = 2 * std::int64_t{b->T} * kBatch;
  double* cellsum = b->cells;
  double* cellcnt = b->cells + ncell;
  for (std::int64_t c = 0; c < 2 * ncell; ++c) b->cells[c] = 0.0;
  const V zero = lanes::broadcast<W>(0.0), one = lanes::broadcast<W>(1.0),
          half = lanes::broadcast<W>(0.5);
  V s0[C], s1[C], n0[C], n1[C];
  for (int j = 0; j < C; ++j) s0[j] = s1[j] = n0[j] = n1[j] = zero;
  for (std::int64_t i = 0; i < b->m; ++i) {
    const V y = lanes::broadcast<W>(b->y[i]);
    const std::int64_t at0 = 2 * std::int64_t{b->tt[i] - 1} * kBatch, at1 = at0 + kBatch;
    const double* side = b->sides + std::int64_t{b->rank[i]} * kBatch;
    double* ss = b->subjside + std::int64_t{b->subj[i] - 1} * kBatch;
    for (int j = 0; j < C; ++j) {
      const V sv = lanes::load<W>(side + j * W);
      const auto g = sv > half;
      const V y0 = g ? zero : y, y1 = g ? y : zero;
      const V o0 = g ? zero : one, o1 = g ? one : zero;
      s0[j] += y0;
      s1[j] += y1;
      n0[j] += o0;
      n1[j] += o1;
      lanes::store<W>(cellsum + at0 + j * W, lanes::load<W>(cellsum + at0 + j * W) + y0);
      lanes::store<W>(cellsum + at1 + j * W, lanes::load<W>(cellsum + at1 + j * W) + y1);
      lanes::store<W>(cellcnt + at0 + j * W, lanes::load<W>(cellcnt + at0 + j * W) + o0);
      lanes::store<W>(cellcnt + at1 + j * W, lanes::load<W>(cellcnt + at1 + j * W) + o1);
      lanes::store<W>(ss + j * W, sv);
    }
  }
  V mean0[C], mean1[C], acc[C];
  for (int j = 0; j < C; ++j) {
    mean0[j] = s0[j] / n0[j];
    mean1[j] = s1[j] / n1[j];
    acc[j] = zero;
  }
  for (int s = 0; s < b->N; ++s) {
    const V cnt = lanes::broadcast<W>(b->subjcnt[s]);
    const V ms = lanes::broadcast<W>(b->subjmean[s]);
    const double* ss = b->subjside + std::int64_t{s} * kBatch;
    for (int j = 0; j < C; ++j) {
      const V d = ms - (lanes::load<W>(ss + j * W) > half ? mean1[j] : mean0[j]);
      acc[j] += cnt * (d * d);
    }
  }
  for (int j = 0; j < C; ++j) {
    lanes::store<W>(b->sums + j * W, s0[j]);
    lanes::store<W>(b->sums + kBatch + j * W, s1[j]);
    lanes::store<W>(b->sums + 2 * kBatch + j * W, n0[j]);
    lanes::store<W>(b->sums + 3 * kBatch + j * W, n1[j]);
    lanes::store<W>(b->sums + 4 * kBatch + j * W, acc[j]);
  }
}
KELVORA_LANE_KERNEL(nominal_batch, nominal_batch_body)

// A candidate's exact statistics but for its subject term.
struct Parts {
  double mean0;
  double mean1;
  double ss_group;
  double ss_int;
  double rightcount;
};

// An ordered candidate that the first pass of the screening keeps for the second: its exact
// parts and the bracket of its F pair.
struct Pending {
  int covcol;
  int splitno;
  bool first;  // the node's first candidate, always computed
  Parts p;
  FBracket f;
};

// The pending candidates of a node in candidate order, in an array that doubles when full.
class PendingList {
 public:
  void push(const Pending& x) {
    if (n_ == a_.size()) {
      WorkArray<Pending> b(2 * n_ + 64);
      std::copy_n(a_.data(), n_, b.data());
      a_ = std::move(b);
    }
    a_[n_++] = x;
  }
  std::int64_t size() const { return n_; }
  const Pending& operator[](std::int64_t i) const { return a_[i]; }

 private:
  WorkArray<Pending> a_{0};
  std::int64_t n_ = 0;
};

class Scorer {
 public:
  Scorer(LanePath path, const NodeRows& rows, int nweights, double w, CandidateSink& sink,
         int* dfvec)
      : path_(path),
        rows_(rows),
        nweights_(nweights),
        w_(w),
        sink_(sink),
        y_(rows.data),
        tt_(rows.m),
        subj_(rows.m) {
    node_statistics(dfvec);
  }

  // Every candidate computed exactly, covariate by covariate.
  void score_all(const int* vartype, const NodeValues& v) {
    for (int c = 0; c < rows_.ncol - 3; ++c) {
      const int nsplit = v.nsplit()[c];
      if (nsplit < 1) continue;
      if (vartype[c] == 1) {
        sweep_ordered(c + 4, v.nval()[c], nsplit, v.ranks(c + 4), v.order(c + 4));
      } else {
        score_nominal(c + 4, v.nval()[c], nsplit, v.ranks(c + 4));
      }
    }
  }

  // The candidates that can be the first maximum of some weight, computed exactly and handed
  // over in candidate order, with the node's first candidate. A first pass brackets every
  // candidate and raises the screen's thresholds; the second computes exactly the subject terms
  // of the ordered candidates that still reach them and the nominal masks that do.
  void score_screened(const int* vartype, const NodeValues& v, Screen* screen, MaskBrackets masks) {
    screen_ = screen;
    subject_sums();
    const int ncov = rows_.ncol - 3;
    // The nominal covariates' tables, one after the other.
    std::int64_t ntables = 0;
    auto bracketed = [&](int c) {
      return vartype[c] != 1 &&
             (masks == MaskBrackets::Always || brackets_masks(st_.m, v.nval()[c], st_.T));
    };
    for (int c = 0; c < ncov; ++c) {
      if (v.nsplit()[c] >= 1 && bracketed(c)) {
        ntables += NominalBrackets::size(v.nval()[c], st_.T);
      }
    }
    WorkArray<double> tables(ntables);
    bool first = true;
    double* at = tables.data();
    for (int c = 0; c < ncov; ++c) {
      const int nsplit = v.nsplit()[c];
      if (nsplit < 1) continue;
      if (vartype[c] == 1) {
        bracket_ordered(c + 4, v.nval()[c], nsplit, v.ranks(c + 4), v.order(c + 4), first);
      } else if (bracketed(c)) {
        bracket_nominal(v.nval()[c], nsplit, v.ranks(c + 4), at);
        at += NominalBrackets::size(v.nval()[c], st_.T);
      }
      first = false;
      // A node whose brackets tell little (a constant response leaves every one unknown) would
      // keep most of its candidates: computing every candidate keeps memory to the rows.
      if (pending_.size() > std::max<std::int64_t>(st_.m, 4096)) {
        score_all(vartype, v);
        return;
      }
    }
    std::int64_t next = 0;
    first = true;
    at = tables.data();
    for (int c = 0; c < ncov; ++c) {
      const int nsplit = v.nsplit()[c];
      if (nsplit < 1) continue;
      if (vartype[c] == 1) {
        exact_ordered(c + 4, v.ranks(c + 4), &next);
      } else if (bracketed(c)) {
        exact_nominal(c + 4, v.nval()[c], nsplit, v.ranks(c + 4), at, first);
        at += NominalBrackets::size(v.nval()[c], st_.T);
      } else {
        score_nominal(c + 4, v.nval()[c], nsplit, v.ranks(c + 4));
      }
      first = false;
    }
  }

 private:
  void node_statistics(int* dfvec) {
    const std::int64_t m = rows_.m;
    const Mat<const double> d{rows_.data, m};
    NodeStats& s = st_;
    s.m = m;
    double ysum = 0.0;
    for (std::int64_t i = 1; i <= m; ++i) ysum += d(i, 1);
    s.ybar = ysum / static_cast<double>(m);
    s.T = largest_rounded(d.col(3), m);
    s.N = number_subjects(d.col(2), m, subj_.data());
    timesum_ = WorkArrayPtr(s.T);
    timecnt_ = WorkArrayPtr(s.T);
    subjmean_ = WorkArrayPtr(s.N);
    subjcnt_ = WorkArrayPtr(s.N);
    for (int t = 0; t < s.T; ++t) timesum_[t] = timecnt_[t] = 0.0;
    for (int k = 0; k < s.N; ++k) subjmean_[k] = subjcnt_[k] = 0.0;
    for (std::int64_t i = 0; i < m; ++i) {
      const double y = y_[i];
      const int t = static_cast<int>(std::llround(d(i + 1, 3)));
      tt_[i] = t;
      s.ss_total += sq(y - s.ybar);
      timesum_[t - 1] += y;
      timecnt_[t - 1] += 1.0;
      subjmean_[subj_[i] - 1] += y;
      subjcnt_[subj_[i] - 1] += 1.0;
    }
    timemean_ = WorkArrayPtr(s.T);
    for (int t = 0; t < s.T; ++t) timemean_[t] = timesum_[t] / timecnt_[t];
    for (int k = 0; k < s.N; ++k) subjmean_[k] = subjmean_[k] / subjcnt_[k];
    for (int t = 0; t < s.T; ++t) s.ss_time += timecnt_[t] * sq(timemean_[t] - s.ybar);
    dfvec[0] = 1;
    dfvec[1] = s.T - 1;
    dfvec[2] = s.T - 1;
    dfvec[3] = s.N - 2;
    dfvec[4] = (s.T - 1) * (s.N - 2);  // the node check keeps this within 32 bits
    s.df_subj = static_cast<double>(dfvec[3]);
    s.df_time = static_cast<double>(dfvec[1]);
    s.df_err = static_cast<double>(dfvec[4]);
  }

  // An ordered covariate swept split by split: side 1 starts with every row, split k moves the
  // rows of rank k (bucket k, in row order) to side 0.
  class Sweep {
   public:
    // `order` is the rows by rank, each rank's rows in row order (NodeValues::order), or null
    // to sort them here.
    Sweep(const Scorer& s, int nval, const std::int32_t* rank, const std::int32_t* order)
        : ss(s.st_.T),
          firstmove(s.st_.N),
          s_(s),
          start_(std::int64_t{nval} + 2),
          own_order_(order != nullptr ? 0 : s.st_.m),
          order_(order) {
      const std::int64_t m = s.st_.m;
      // Counting sort of the rows by rank, each bucket in row order.
      for (std::int64_t r = 0; r < std::int64_t{nval} + 2; ++r) start_[r] = 0;
      for (std::int64_t i = 0; i < m; ++i) ++start_[rank[i] + 1];
      for (std::int64_t r = 1; r <= nval + 1; ++r) start_[r] += start_[r - 1];
      if (order_ == nullptr) {
        WorkArray<std::int64_t> next(std::int64_t{nval} + 1);
        for (std::int64_t r = 0; r <= nval; ++r) next[r] = start_[r];
        for (std::int64_t i = 0; i < m; ++i) {
          own_order_[next[rank[i]]++] = static_cast<std::int32_t>(i);
        }
        order_ = own_order_.data();
      }
      ss.sum[0] = 0.0;
      ss.cnt[0] = 0.0;
      ss.cnt[1] = static_cast<double>(m);
      ss.sum[1] = static_cast<double>(m) * s.st_.ybar;
      for (int t = 0; t < s.st_.T; ++t) {
        ss.cellsum[2 * t] = 0.0;
        ss.cellcnt[2 * t] = 0.0;
        ss.cellsum[2 * t + 1] = s.timesum_[t];
        ss.cellcnt[2 * t + 1] = s.timecnt_[t];
      }
      for (int k = 0; k < s.st_.N; ++k) firstmove[k] = std::numeric_limits<std::int32_t>::max();
    }

    // Split k, after split k - 1: moves bucket k and calls moved(s) for every subject (0-based)
    // whose first row it moves.
    template <class F>
    void move(int k, F&& moved) {
      for (std::int64_t p = start_[k]; p < start_[k + 1]; ++p) {
        const std::int64_t i = order_[p];
        const double y = s_.y_[i];
        const std::int64_t c = 2 * std::int64_t{s_.tt_[i] - 1};
        const int subj = s_.subj_[i] - 1;
        ss.cnt[1] -= 1.0;
        ss.cnt[0] += 1.0;
        ss.sum[1] -= y;
        ss.sum[0] += y;
        if (firstmove[subj] > k) {
          firstmove[subj] = k;
          moved(subj);
        }
        ss.cellsum[c] += y;
        ss.cellsum[c + 1] -= y;
        ss.cellcnt[c] += 1.0;
        ss.cellcnt[c + 1] -= 1.0;
      }
    }

    Parts parts() const { return s_.parts(ss.sum, ss.cnt, ss.cellsum.data(), ss.cellcnt.data()); }

    SideState ss;
    // A subject is on side 0 from the first split that moves any of its rows; recording that
    // split lets the subject term of several splits be summed in one pass over the subjects,
    // each split's sum still taken in subject order.
    WorkArray<std::int32_t> firstmove;

   private:
    const Scorer& s_;
    WorkArray<std::int64_t> start_;
    WorkArray<std::int32_t> own_order_;  // node rows number below 2^31
    const std::int32_t* order_;
  };

  // Ordered covariate, every split exact: kBatch consecutive splits share a pass over the
  // subjects.
  void sweep_ordered(int covcol, int nval, int nsplit, const std::int32_t* rank,
                     const std::int32_t* order) {
    Sweep sw(*this, nval, rank, order);
    const std::int64_t cells = 2 * std::int64_t{st_.T};
    WorkArray<double> snapsum(kBatch * cells), snapcnt(kBatch * cells);
    double side[kBatch][2][2];  // [split][sum, count][side]
    for (int kb = 1; kb <= nsplit; kb += kBatch) {
      const int nb = std::min(kBatch, nsplit - kb + 1);
      for (int b = 0; b < nb; ++b) {
        sw.move(kb + b, [](int) {});
        side[b][0][0] = sw.ss.sum[0];
        side[b][0][1] = sw.ss.sum[1];
        side[b][1][0] = sw.ss.cnt[0];
        side[b][1][1] = sw.ss.cnt[1];
        for (std::int64_t c = 0; c < cells; ++c) {
          snapsum[b * cells + c] = sw.ss.cellsum[c];
          snapcnt[b * cells + c] = sw.ss.cellcnt[c];
        }
      }
      double ks[kBatch], mean0[kBatch] = {}, mean1[kBatch] = {};
      double subj[kBatch];
      for (int b = 0; b < kBatch; ++b) ks[b] = static_cast<double>(kb + b);
      for (int b = 0; b < nb; ++b) {
        mean0[b] = side[b][0][0] / side[b][1][0];
        mean1[b] = side[b][0][1] / side[b][1][1];
      }
      subject_terms(path_, st_.N, subjcnt_.data(), subjmean_.data(), sw.firstmove.data(), ks, mean0,
                    mean1, subj);
      for (int b = 0; b < nb; ++b) {
        finish(
            covcol, kb + b,
            parts(side[b][0], side[b][1], snapsum.data() + b * cells, snapcnt.data() + b * cells),
            subj[b]);
      }
    }
  }

  // Nominal masks computed exactly, up to kBatch at a time in one pass over the node's rows:
  // split k is the bit mask over the categories of rank 2..nval. The lanes take any masks, as
  // each lane's sums are its own.
  class NominalExact {
   public:
    NominalExact(const Scorer& s, int nval, const std::int32_t* rank)
        : s_(s),
          nval_(nval),
          cells_(2 * std::int64_t{s.st_.T}),
          lanecells_(2 * cells_ * kBatch),
          subjside_(std::int64_t{s.st_.N} * kBatch),
          cellsum_(cells_),
          cellcnt_(cells_),
          batch_{s.rows_.m,
                 s.st_.T,
                 s.st_.N,
                 s.y_,
                 s.tt_.data(),
                 s.subj_.data(),
                 rank,
                 sides_,
                 s.subjcnt_.data(),
                 s.subjmean_.data(),
                 lanecells_.data(),
                 subjside_.data(),
                 sums_} {}

    // Computes masks ks[0..nb), 1 <= nb <= kBatch, and hands each over in turn as
    // done(lane, parts, subject term).
    template <class F>
    void run(const int* ks, int nb, F&& done) {
      // Lanes past the last mask repeat it; their results are dropped.
      for (int r = 1; r <= nval_; ++r) {
        for (int l = 0; l < kBatch; ++l) {
          sides_[r * kBatch + l] = side_of_rank(kNominal, ks[std::min(l, nb - 1)], r);
        }
      }
      nominal_batch(s_.path_, &batch_);
      for (int l = 0; l < nb; ++l) {
        for (std::int64_t c = 0; c < cells_; ++c) {
          cellsum_[c] = lanecells_[c * kBatch + l];
          cellcnt_[c] = lanecells_[(cells_ + c) * kBatch + l];
        }
        const double sum[2] = {sums_[l], sums_[kBatch + l]};
        const double cnt[2] = {sums_[2 * kBatch + l], sums_[3 * kBatch + l]};
        done(l, s_.parts(sum, cnt, cellsum_.data(), cellcnt_.data()), sums_[4 * kBatch + l]);
      }
    }

   private:
    const Scorer& s_;
    int nval_;
    std::int64_t cells_;
    WorkArray<double> lanecells_, subjside_, cellsum_, cellcnt_;
    double sides_[32 * kBatch];  // at most 31 categories
    double sums_[5 * kBatch];
    NominalBatch batch_;
  };

  // Nominal covariate, every mask exact, kBatch consecutive masks at a time.
  void score_nominal(int covcol, int nval, int nsplit, const std::int32_t* rank) {
    NominalExact ex(*this, nval, rank);
    for (int kb = 1; kb <= nsplit; kb += kBatch) {
      const int nb = std::min(kBatch, nsplit - kb + 1);
      int ks[kBatch];
      for (int l = 0; l < nb; ++l) ks[l] = kb + l;
      ex.run(ks, nb, [&](int l, const Parts& p, double subj) { finish(covcol, ks[l], p, subj); });
    }
  }

  // The parts of a candidate from its side sums and counts and its side-by-time cells (index
  // 2(t-1) + side).
  Parts parts(const double* sum, const double* cnt, const double* cellsum,
              const double* cellcnt) const {
    const double ybar = st_.ybar;
    Parts p;
    p.mean0 = sum[0] / cnt[0];
    p.mean1 = sum[1] / cnt[1];
    p.ss_group = cnt[0] * sq(p.mean0 - ybar) + cnt[1] * sq(p.mean1 - ybar);
    double ss_int = 0.0;
    for (int t = 0; t < st_.T; ++t) {
      const double tm = timemean_[t];
      const double c0 = cellcnt[2 * t];
      const double c1 = cellcnt[2 * t + 1];
      ss_int += c0 * sq(((cellsum[2 * t] / c0 - p.mean0) - tm) + ybar);
      ss_int += c1 * sq(((cellsum[2 * t + 1] / c1 - p.mean1) - tm) + ybar);
    }
    p.ss_int = ss_int;
    p.rightcount = cnt[1];
    return p;
  }

  // The statistics of one candidate from its parts and its subject term, handed to the sink
  // (and, when screening, raising the thresholds with the exact values).
  void finish(int covcol, int k, const Parts& p, double ss_subj) {
    const double ss_err = st_.ss_total - p.ss_group - st_.ss_time - p.ss_int - ss_subj;
    Candidate c;
    c.covcol = covcol;
    c.splitno = k;
    c.fgroup = p.ss_group / (ss_subj / st_.df_subj);
    c.fint = (p.ss_int / st_.df_time) / (ss_err / st_.df_err);
    c.rightcount = p.rightcount;
    double wf[kWeightGrid];
    weighted_stats(c, nweights_, w_, wf);
    if (screen_ != nullptr) screen_->raise(wf);
    sink_.add(c, wf);
  }

  // The bracket of a candidate's subject term, in O(1) per split. The scorer's value is
  //
  //   E = fl-sum over subjects s, in subject order, of fl(c_s * fl(d_s * d_s)),
  //   d_s = fl(ms_s - mean_g(s)),
  //
  // c_s the subject's row count, ms_s its mean, g(s) its side, mean_0 and mean_1 the side
  // means (doubles, taken as exact). Let R be the real sum of c_s (ms_s - mean_g(s))^2, u the
  // unit roundoff and gamma_n = n u / (1 - n u).
  //
  // 1. E against R: each term takes 3 roundings and the sum N - 1 more, all of nonnegative
  //    numbers, so |E - R| <= gamma_{N+3} R; a product that underflows adds at most 2^-1075
  //    (times c_s <= m for the square): below (N + 64) DBL_MIN in all.
  // 2. An estimate R^ of R from sums: about the centre z = ybar, with e_s = ms_s - z, side g's
  //    part is R_g = C_g - 2 d_g B_g + d_g^2 A_g, where A_g, B_g, C_g sum c_s, c_s e_s and
  //    c_s e_s^2 over its subjects and d_g = mean_g - z. Side 0's sums grow as the sweep moves
  //    subjects there; side 1's are the node's totals less side 0's. Every per-subject value
  //    takes at most 4 roundings, so a computed C_g errs by at most 3 gamma_{N+5} C (C the
  //    node's total of c_s e_s^2), a computed B_g by at most 3 gamma_{N+5} P (P the total of
  //    c_s |e_s|), and A_g, a sum of counts, is exact. Carried with the roundings of d_g and of
  //    the formula through R^ = R^_0 + R^_1: |R^ - R| <= 4 gamma_{N+5} M + u |R^| =: e_R, with
  //    M = 2 C + 2 (|d_0| + |d_1|) P + d_0^2 A_0 + d_1^2 A_1.
  //
  // So |E - R^| <= e_R + gamma_{N+3} (|R^| + e_R) + (N + 64) DBL_MIN. With g =
  // sum_error_factor(N) = 2 gamma_{N+64}, side_square_sum (screening.h) takes 8 g per side where
  // 4 gamma_{N+5} and u suffice, and nonnegative_sum takes 2 g and twice the underflow term for
  // step 1: room that covers the computed P, C, d_g standing for the real ones and the roundings
  // of the bound's own arithmetic.
  //
  // 3. When the scorer's side means are known only to lie within w_g of the means m_g given
  //    here (a nominal mask's, before its exact pass), R is taken at m_g and E is within
  //    gamma_{N+3} of R at the scorer's means, which differs from it by at most
  //    D = sum over g of 2 w_g (P + A_g |d_g|) + A_g w_g^2 (the real sum over side g of
  //    c_s (ms_s - m_g) is at most P + A_g |d_g| in magnitude). D enters e_R, doubled for the
  //    roundings of w_g and of D itself.
  Bracket subject_bracket(double mean0, double mean1, double a0, double b0, double c0,
                          double w0 = 0.0, double w1 = 0.0) const {
    const double a1 = static_cast<double>(st_.m) - a0;  // whole numbers below 2^53: exact
    const Bracket r0 = side_square_sum(a0, b0, c0, mean0, st_.ybar, w0, ptot_, ctot_, gsum_);
    const Bracket r1 =
        side_square_sum(a1, btot_ - b0, ctot_ - c0, mean1, st_.ybar, w1, ptot_, ctot_, gsum_);
    return nonnegative_sum(r0.lo + r1.lo, r0.hi + r1.hi, gsum_, slack_);
  }

  // The bracket of a candidate's F pair from brackets of its three squares, in the order of
  // finish(). ss_err falls as each square grows, and both statistics divide a nonnegative
  // number by a positive one; a denominator that may be 0 or less leaves the pair unknown.
  FBracket f_bracket(Bracket group, Bracket inter, Bracket subj) const {
    FBracket f{{0.0, 0.0}, {0.0, 0.0}, false};
    if (!(subj.lo > 0.0) || !(subj.hi <= std::numeric_limits<double>::max())) return f;
    const double err_lo = (((st_.ss_total - group.hi) - st_.ss_time) - inter.hi) - subj.hi;
    const double err_hi = (((st_.ss_total - group.lo) - st_.ss_time) - inter.lo) - subj.lo;
    const Bracket den_subj = div(subj, st_.df_subj);
    const Bracket den_err = div(Bracket{err_lo, err_hi}, st_.df_err);
    if (!(den_subj.lo > 0.0) || !(den_err.lo > 0.0)) return f;
    const Bracket num = div(inter, st_.df_time);
    f.fgroup = {group.lo / den_subj.hi, group.hi / den_subj.lo};
    f.fint = {num.lo / den_err.hi, num.hi / den_err.lo};
    f.known = true;  // a NaN part leaves a bracket that the screen does not take
    return f;
  }

  // ... from a candidate's exact parts.
  FBracket f_bracket(const Parts& p, Bracket subj) const {
    return f_bracket({p.ss_group, p.ss_group}, {p.ss_int, p.ss_int}, subj);
  }

  // Per-subject values and node totals of the subject brackets.
  void subject_sums() {
    const int N = st_.N;
    subjb_ = WorkArrayPtr(N);
    subjq_ = WorkArrayPtr(N);
    for (int s = 0; s < N; ++s) {
      const double e = subjmean_[s] - st_.ybar;
      subjb_[s] = subjcnt_[s] * e;
      subjq_[s] = subjcnt_[s] * (e * e);
      btot_ += subjb_[s];
      ptot_ += std::fabs(subjb_[s]);
      ctot_ += subjq_[s];
    }
    gsum_ = sum_error_factor(N);
    slack_ = static_cast<double>(N + 64) * std::numeric_limits<double>::min();
    double ymag = 0.0;
    for (std::int64_t i = 0; i < st_.m; ++i) ymag += std::fabs(y_[i]);
    nominal_brackets_ = std::isfinite(ymag) && std::isfinite(ptot_) && std::isfinite(ctot_) &&
                        std::isfinite(st_.ss_total) && std::isfinite(st_.ss_time);
  }

  // First pass over an ordered covariate: every split's parts and bracket; the thresholds
  // raised by each, and the splits that reach them so far kept.
  void bracket_ordered(int covcol, int nval, int nsplit, const std::int32_t* rank,
                       const std::int32_t* order, bool first_column) {
    Sweep sw(*this, nval, rank, order);
    double a0 = 0.0, b0 = 0.0, c0 = 0.0;
    double lo[kWeightGrid], hi[kWeightGrid];
    for (int k = 1; k <= nsplit; ++k) {
      sw.move(k, [&](int s) {
        a0 += subjcnt_[s];
        b0 += subjb_[s];
        c0 += subjq_[s];
      });
      const Parts p = sw.parts();
      const FBracket f = f_bracket(p, subject_bracket(p.mean0, p.mean1, a0, b0, c0));
      const bool first = first_column && k == 1;
      bool keep = first;
      if (!screen_->weighted(f, lo, hi)) {
        keep = true;
      } else {
        screen_->raise(lo);
        keep = keep || screen_->reaches(hi);
      }
      if (keep) pending_.push({covcol, k, first, p, f});
    }
  }

  // Second pass over an ordered covariate: its kept splits (from *next on) that still reach
  // the thresholds, their subject terms kBatch at a time, handed over in order.
  void exact_ordered(int covcol, const std::int32_t* rank, std::int64_t* next) {
    std::int64_t j = *next, end = *next;
    while (end < pending_.size() && pending_[end].covcol == covcol) ++end;
    *next = end;
    if (j == end) return;
    // The split that first moves a subject's rows is its smallest rank.
    WorkArray<std::int32_t> firstmove(st_.N);
    for (int s = 0; s < st_.N; ++s) firstmove[s] = std::numeric_limits<std::int32_t>::max();
    for (std::int64_t i = 0; i < st_.m; ++i) {
      std::int32_t& f = firstmove[subj_[i] - 1];
      if (rank[i] < f) f = rank[i];
    }
    auto wanted = [&](const Pending& q) { return q.first || screen_->needs_exact(q.f); };
    while (j < end) {
      std::int64_t at[kBatch];
      int nb = 0;
      for (; j < end && nb < kBatch; ++j) {
        if (wanted(pending_[j])) at[nb++] = j;
      }
      if (nb == 0) break;
      // Lanes past the last split repeat it; their results are dropped.
      double ks[kBatch], mean0[kBatch], mean1[kBatch], subj[kBatch];
      for (int b = 0; b < kBatch; ++b) {
        const Pending& q = pending_[at[std::min(b, nb - 1)]];
        ks[b] = static_cast<double>(q.splitno);
        mean0[b] = q.p.mean0;
        mean1[b] = q.p.mean1;
      }
      subject_terms(path_, st_.N, subjcnt_.data(), subjmean_.data(), firstmove.data(), ks, mean0,
                    mean1, subj);
      for (int b = 0; b < nb; ++b) {
        const Pending& q = pending_[at[b]];
        if (wanted(q)) finish(q.covcol, q.splitno, q.p, subj[b]);
      }
    }
  }

  // The brackets of a nominal covariate's masks, from per-rank tables of the node's rows.
  //
  // Why they hold. The exact pass forms, in row order, each side's sum of responses and each
  // side-by-time cell's sum; a floating-point sum of n <= m terms lies within gamma_n times the
  // sum of their magnitudes of the real sum (gamma_n = n u / (1 - n u), u the unit roundoff),
  // whatever the order. The estimate adds the ranks' own row-order sums (at most 31 of them),
  // so it lies within gamma_{m+32} times the same magnitude of the real sum: the exact sum is
  // within 2 gamma_{m+32} M of the estimate, M the side's (the cell's) computed sum of
  // magnitudes. The code takes 4 eps M + eps |estimate| with eps = sum_error_factor(m + 32)
  // >= 2 gamma_{m+96}, four times that with room for the roundings of M and of the bound, and
  // `widen` rounds the interval's ends outwards. Counts are sums of 1.0: exact. From there
  // every step of parts() and finish() is taken on the interval's ends with the same operation
  // in the same order (mean = sum / count with the same count, the deviations, the squares, the
  // running sums over the time indices), which brackets the exact pass's floating-point results
  // because every IEEE operation is monotone in each argument. The subject term follows
  // subject_bracket() from the sums of c_s, c_s e_s and c_s e_s^2 over the subjects whose last
  // row (the row that decides a subject's side in the exact pass) has each rank, with the side
  // means known to within the half-widths of their brackets. An empty side or cell makes the
  // exact statistics NaN, and a node whose sums are not finite gives no brackets: such masks
  // are computed.
  class NominalBrackets {
   public:
    // The doubles of a covariate's tables.
    static std::int64_t size(int nval, int T) { return (6 + 3 * std::int64_t{T}) * (nval + 1); }

    // The brackets of tables at `tables` (size(nval, T) doubles), built or to be built.
    NominalBrackets(const Scorer& s, int nval, double* tables)
        : s_(s),
          nval_(nval),
          T_(s.st_.T),
          rank_(tables),
          cell_(tables + 6 * std::int64_t{nval + 1}),
          eps_(sum_error_factor(s.st_.m + 32)) {}

    // Builds the tables of the covariate whose rows have these ranks.
    void build(const std::int32_t* rank) {
      const Scorer& s = s_;
      const std::int64_t R = nval_ + 1;
      for (std::int64_t c = 0; c < size(nval_, T_); ++c) rank_[c] = 0.0;
      WorkArray<std::int32_t> last(s.st_.N);
      for (std::int64_t i = 0; i < s.st_.m; ++i) {
        const std::int64_t r = rank[i];
        const double y = s.y_[i];
        rank_[r] += 1.0;
        rank_[R + r] += y;
        rank_[2 * R + r] += std::fabs(y);
        double* cell = cell_ + 3 * (std::int64_t{s.tt_[i] - 1} * R + r);
        cell[0] += 1.0;
        cell[1] += y;
        cell[2] += std::fabs(y);
        last[s.subj_[i] - 1] = rank[i];
      }
      for (int k = 0; k < s.st_.N; ++k) {
        const std::int64_t r = last[k];
        rank_[3 * R + r] += s.subjcnt_[k];
        rank_[4 * R + r] += s.subjb_[k];
        rank_[5 * R + r] += s.subjq_[k];
      }
    }

    // The bracket of mask k.
    FBracket bracket(int k) const {
      const FBracket unknown{{0.0, 0.0}, {0.0, 0.0}, false};
      if (!s_.nominal_brackets_) return unknown;
      const std::int64_t R = nval_ + 1;
      int side[32];
      double n[2] = {0.0, 0.0}, est[2] = {0.0, 0.0}, mag[2] = {0.0, 0.0};
      double a0 = 0.0, b0 = 0.0, c0 = 0.0;
      for (int r = 1; r <= nval_; ++r) {
        const int g = side_of_rank(kNominal, k, r);
        side[r] = g;
        n[g] += rank_[r];
        est[g] += rank_[R + r];
        mag[g] += rank_[2 * R + r];
        if (g == 0) {
          a0 += rank_[3 * R + r];
          b0 += rank_[4 * R + r];
          c0 += rank_[5 * R + r];
        }
      }
      if (!(n[0] > 0.0) || !(n[1] > 0.0)) return unknown;
      const double ybar = s_.st_.ybar;
      Bracket mean[2];
      double mc[2], w[2];
      for (int g = 0; g < 2; ++g) {
        mean[g] = div(sum_bracket(est[g], mag[g], eps_), n[g]);
        mc[g] = est[g] / n[g];
        w[g] = std::max(mean[g].hi - mc[g], mc[g] - mean[g].lo);
      }
      const Bracket q0 = square(sub(mean[0], ybar)), q1 = square(sub(mean[1], ybar));
      const Bracket group{n[0] * q0.lo + n[1] * q1.lo, n[0] * q0.hi + n[1] * q1.hi};
      Bracket inter{0.0, 0.0};
      for (int t = 0; t < T_; ++t) {
        double cn[2] = {0.0, 0.0}, cs[2] = {0.0, 0.0}, cm[2] = {0.0, 0.0};
        const double* cell = cell_ + 3 * std::int64_t{t} * R;
        for (int r = 1; r <= nval_; ++r) {
          const int g = side[r];
          cn[g] += cell[3 * r];
          cs[g] += cell[3 * r + 1];
          cm[g] += cell[3 * r + 2];
        }
        for (int g = 0; g < 2; ++g) {
          if (!(cn[g] > 0.0)) return unknown;
          const Bracket cellmean = div(sum_bracket(cs[g], cm[g], eps_), cn[g]);
          const Bracket q = square(add(sub(sub(cellmean, mean[g]), s_.timemean_[t]), ybar));
          inter.lo += cn[g] * q.lo;
          inter.hi += cn[g] * q.hi;
        }
      }
      const Bracket subj = s_.subject_bracket(mc[0], mc[1], a0, b0, c0, w[0], w[1]);
      return s_.f_bracket(group, inter, subj);
    }

   private:
    const Scorer& s_;
    int nval_;
    int T_;
    // Per rank r (index r, 1..nval) in six blocks of nval + 1: rows, sum and sum of
    // magnitudes of their responses; then the sums of c_s, c_s e_s and c_s e_s^2 over the
    // subjects whose last row has rank r.
    double* rank_;
    // Per time index t and rank r, at 3 ((t - 1)(nval + 1) + r): rows, sum, sum of magnitudes.
    double* cell_;
    double eps_;
  };

  // First pass over a nominal covariate: every mask's bracket raises the thresholds. Each
  // counts as a unit of work for interrupts, as each mask computed does (a covariate of 24
  // categories has 2^23 - 1 masks).
  void bracket_nominal(int nval, int nsplit, const std::int32_t* rank, double* tables) {
    if (!nominal_brackets_) return;
    NominalBrackets nb(*this, nval, tables);
    nb.build(rank);
    for (int k = 1; k <= nsplit; ++k) {
      poll_interrupt();
      screen_->see(nb.bracket(k));
    }
  }

  // Second pass over a nominal covariate, on the tables of the first: the masks that reach the
  // thresholds (and the node's first candidate), computed exactly kBatch at a time and handed
  // over in order.
  void exact_nominal(int covcol, int nval, int nsplit, const std::int32_t* rank, double* tables,
                     bool first_column) {
    const NominalBrackets nb(*this, nval, tables);
    std::optional<NominalExact> ex;  // its work arrays only when a mask is computed
    int ks[kBatch];
    bool first[kBatch];
    FBracket f[kBatch];
    int k = 1;
    while (k <= nsplit) {
      int n = 0;
      for (; k <= nsplit && n < kBatch; ++k) {
        const FBracket b = nb.bracket(k);
        const bool is_first = first_column && k == 1;
        if (is_first || screen_->needs_exact(b)) {
          ks[n] = k;
          first[n] = is_first;
          f[n++] = b;
        }
      }
      if (n == 0) break;
      if (!ex) ex.emplace(*this, nval, rank);
      ex->run(ks, n, [&](int l, const Parts& p, double subj) {
        if (first[l] || screen_->needs_exact(f[l])) finish(covcol, ks[l], p, subj);
      });
    }
  }

  using WorkArrayPtr = WorkArray<double>;

  LanePath path_;
  const NodeRows& rows_;
  int nweights_;
  double w_;
  CandidateSink& sink_;
  Screen* screen_ = nullptr;
  const double* y_;
  NodeStats st_;
  WorkArray<std::int32_t> tt_;
  WorkArray<std::int32_t> subj_;
  WorkArray<double> timesum_{0}, timecnt_{0}, timemean_{0}, subjmean_{0}, subjcnt_{0};
  // Screening: per-subject c_s e_s and c_s e_s^2, their totals, the total of |c_s e_s|, the
  // relative and absolute error factors of the subject brackets, and the kept candidates.
  WorkArray<double> subjb_{0}, subjq_{0};
  double btot_ = 0.0, ptot_ = 0.0, ctot_ = 0.0;
  double gsum_ = 0.0, slack_ = 0.0;
  bool nominal_brackets_ = false;  // whether the node's sums allow brackets of nominal masks
  PendingList pending_;
};

}  // namespace

void score_incremental(const NodeRows& rows, const int* vartype, const NodeValues& v, int nweights,
                       double w, CandidateSink& sink, int* dfvec) {
  score_incremental_on(widest_lane_path(), rows, vartype, v, nweights, w, sink, dfvec);
}

// Screening rests on every IEEE operation under round-to-nearest being monotone in each
// argument: every part of an ordered candidate's F pair but its subject term is computed
// exactly in O(T) by the sweep, and the exact formula applied to the two ends of a rigorous
// bracket of the subject term's floating-point value brackets the exact F pair. A nominal mask's
// parts are bracketed the same way from per-category tables (see NominalBrackets).
void score_incremental_on(LanePath path, const NodeRows& rows, const int* vartype,
                          const NodeValues& v, int nweights, double w, CandidateSink& sink,
                          int* dfvec, MaskBrackets masks) {
  Scorer scorer(path, rows, nweights, w, sink, dfvec);
  Screen screen(nweights, w);
  if (sink.screens() && screen.usable()) {
    scorer.score_screened(vartype, v, &screen, masks);
  } else {
    scorer.score_all(vartype, v);
  }
}

namespace {
bool admits_incremental(const NodeRows& rows, const int* vartype, const NodeValues& v) {
  return node_admissible(rows, vartype, v, /*every_time=*/true);
}
}  // namespace

const NodeScorer kIncrementalScorer{&admits_incremental, &score_incremental};

}  // namespace kelvora
