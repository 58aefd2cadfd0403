// Incremental split-plot scoring of a node's candidate splits for the single-tree growth: the
// node's statistics are formed once, an ordered covariate is swept by moving its rows to side 0
// bucket by bucket, a nominal covariate is scored by one pass over the rows per partition.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/growth.h"
#include "engine/lanes.h"
#include "kelvora/candidates.h"
#include "kelvora/matrix.h"
#include "kelvora/subjects.h"
#include "kelvora/sorting.h"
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

// The subject term of kBatch consecutive ordered splits kb, kb+1, ...: for every subject, in
// subject order, its count times the squared distance of its mean from the mean of the side it
// is on under each split (side 0 from the split that first moves one of its rows).
template <int W>
[[gnu::always_inline]] inline void subject_terms_body(int N, const double* subjcnt,
                                                      const double* subjmean,
                                                      const std::int32_t* firstmove, int kb,
                                                      const double* mean0, const double* mean1,
                                                      double* out) {
  using V = typename lanes::Of<W>::D;
  constexpr int C = kBatch / W;
  V k[C], m0[C], m1[C], acc[C];
  for (int j = 0; j < C; ++j) {
    for (int e = 0; e < W; ++e) k[j][e] = static_cast<double>(kb + j * W + e);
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
  const std::int32_t* tt;       // time index of every row, 1..T
  const std::int32_t* subj;     // subject number of every row, 1..N
  const std::int32_t* rank;     // rank of every row's category
  const double* sides;          // rank r's side under lane l at sides[r * kBatch + l], 0.0 or 1.0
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

class Scorer {
 public:
  Scorer(LanePath path, const NodeRows& rows, int nweights, double w, CandidateSink& sink,
         int* dfvec)
      : path_(path), rows_(rows), nweights_(nweights), w_(w), sink_(sink),
        y_(rows.data), tt_(rows.m), subj_(rows.m) {
    node_statistics(dfvec);
  }

  void score_column(int covcol, int kind, const std::int32_t* rank, int nval, int nsplit) {
    (void)covcol;
    if (nsplit < 1) return;
    if (kind == 1) {
      sweep_ordered(covcol, nval, nsplit, rank);
    } else {
      score_nominal(covcol, nval, nsplit, rank);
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

  // Ordered covariate: side 1 starts with every row; split k moves bucket k to side 0.
  void sweep_ordered(int covcol, int nval, int nsplit, const std::int32_t* rank) {
    const std::int64_t m = rows_.m;
    // Counting sort of the rows by rank, each bucket in row order.
    WorkArray<std::int64_t> start(std::int64_t{nval} + 2);
    for (std::int64_t r = 0; r < std::int64_t{nval} + 2; ++r) start[r] = 0;
    for (std::int64_t i = 0; i < m; ++i) ++start[rank[i] + 1];
    for (std::int64_t r = 1; r <= nval + 1; ++r) start[r] += start[r - 1];
    WorkArray<std::int64_t> order(m);
    {
      WorkArray<std::int64_t> next(std::int64_t{nval} + 1);
      for (std::int64_t r = 0; r <= nval; ++r) next[r] = start[r];
      for (std::int64_t i = 0; i < m; ++i) order[next[rank[i]]++] = i;
    }
    SideState ss(st_.T);
    ss.sum[0] = 0.0;
    ss.cnt[0] = 0.0;
    ss.cnt[1] = static_cast<double>(m);
    ss.sum[1] = static_cast<double>(m) * st_.ybar;
    for (int t = 0; t < st_.T; ++t) {
      ss.cellsum[2 * t] = 0.0;
      ss.cellcnt[2 * t] = 0.0;
      ss.cellsum[2 * t + 1] = timesum_[t];
      ss.cellcnt[2 * t + 1] = timecnt_[t];
    }
    // A subject is on side 0 from the first split that moves any of its rows; recording that
    // split lets the subject term of several consecutive splits be summed in one pass over the
    // subjects, each split's sum still taken in subject order.
    WorkArray<std::int32_t> firstmove(st_.N);
    for (int k = 0; k < st_.N; ++k) firstmove[k] = std::numeric_limits<std::int32_t>::max();
    const std::int64_t cells = 2 * std::int64_t{st_.T};
    WorkArray<double> snapsum(kBatch * cells), snapcnt(kBatch * cells);
    double side[kBatch][2][2];  // [split][sum, count][side]
    for (int kb = 1; kb <= nsplit; kb += kBatch) {
      const int nb = std::min(kBatch, nsplit - kb + 1);
      for (int b = 0; b < nb; ++b) {
        const int k = kb + b;
        for (std::int64_t p = start[k]; p < start[k + 1]; ++p) {
          const std::int64_t i = order[p];
          const double y = y_[i];
          const std::int64_t c = 2 * std::int64_t{tt_[i] - 1};
          ss.cnt[1] -= 1.0;
          ss.cnt[0] += 1.0;
          ss.sum[1] -= y;
          ss.sum[0] += y;
          if (firstmove[subj_[i] - 1] > k) firstmove[subj_[i] - 1] = k;
          ss.cellsum[c] += y;
          ss.cellsum[c + 1] -= y;
          ss.cellcnt[c] += 1.0;
          ss.cellcnt[c + 1] -= 1.0;
        }
        side[b][0][0] = ss.sum[0];
        side[b][0][1] = ss.sum[1];
        side[b][1][0] = ss.cnt[0];
        side[b][1][1] = ss.cnt[1];
        for (std::int64_t c = 0; c < cells; ++c) {
          snapsum[b * cells + c] = ss.cellsum[c];
          snapcnt[b * cells + c] = ss.cellcnt[c];
        }
      }
      double mean0[kBatch] = {}, mean1[kBatch] = {};
      double subj[kBatch];
      for (int b = 0; b < nb; ++b) {
        mean0[b] = side[b][0][0] / side[b][1][0];
        mean1[b] = side[b][0][1] / side[b][1][1];
      }
      subject_terms(path_, st_.N, subjcnt_.data(), subjmean_.data(), firstmove.data(), kb, mean0,
                    mean1, subj);
      for (int b = 0; b < nb; ++b) {
        emit(covcol, kb + b, side[b][0], side[b][1], snapsum.data() + b * cells,
             snapcnt.data() + b * cells, subj[b]);
      }
    }
  }

  // Nominal covariate: split k is the bit mask over the categories of rank 2..nval; kBatch
  // masks are summed side by side.
  void score_nominal(int covcol, int nval, int nsplit, const std::int32_t* rank) {
    const std::int64_t cells = 2 * std::int64_t{st_.T};
    WorkArray<double> lanecells(2 * cells * kBatch), subjside(std::int64_t{st_.N} * kBatch);
    double sides[32 * kBatch];  // at most 31 categories
    double sums[5 * kBatch];
    WorkArray<double> cellsum(cells), cellcnt(cells);
    NominalBatch batch{rows_.m,        st_.T,          st_.N,          y_,
                       tt_.data(),     subj_.data(),   rank,           sides,
                       subjcnt_.data(), subjmean_.data(), lanecells.data(), subjside.data(),
                       sums};
    for (int kb = 1; kb <= nsplit; kb += kBatch) {
      const int nb = std::min(kBatch, nsplit - kb + 1);
      // Lanes past the last mask repeat it; their results are dropped.
      for (int r = 1; r <= nval; ++r) {
        for (int l = 0; l < kBatch; ++l) {
          sides[r * kBatch + l] = side_of_rank(kNominal, kb + std::min(l, nb - 1), r);
        }
      }
      nominal_batch(path_, &batch);
      for (int l = 0; l < nb; ++l) {
        for (std::int64_t c = 0; c < cells; ++c) {
          cellsum[c] = lanecells[c * kBatch + l];
          cellcnt[c] = lanecells[(cells + c) * kBatch + l];
        }
        const double sum[2] = {sums[l], sums[kBatch + l]};
        const double cnt[2] = {sums[2 * kBatch + l], sums[3 * kBatch + l]};
        emit(covcol, kb + l, sum, cnt, cellsum.data(), cellcnt.data(), sums[4 * kBatch + l]);
      }
    }
  }

  // Statistics of one candidate from its side sums and counts, its side-by-time cells (index
  // 2(t-1) + side) and its subject term.
  void emit(int covcol, int k, const double* sum, const double* cnt, const double* cellsum,
            const double* cellcnt, double ss_subj) {
    const double ybar = st_.ybar;
    const double mean0 = sum[0] / cnt[0];
    const double mean1 = sum[1] / cnt[1];
    const double ss_group = cnt[0] * sq(mean0 - ybar) + cnt[1] * sq(mean1 - ybar);
    double ss_int = 0.0;
    for (int t = 0; t < st_.T; ++t) {
      const double tm = timemean_[t];
      const double c0 = cellcnt[2 * t];
      const double c1 = cellcnt[2 * t + 1];
      ss_int += c0 * sq(((cellsum[2 * t] / c0 - mean0) - tm) + ybar);
      ss_int += c1 * sq(((cellsum[2 * t + 1] / c1 - mean1) - tm) + ybar);
    }
    const double ss_err = st_.ss_total - ss_group - st_.ss_time - ss_int - ss_subj;
    Candidate c;
    c.covcol = covcol;
    c.splitno = k;
    c.fgroup = ss_group / (ss_subj / st_.df_subj);
    c.fint = (ss_int / st_.df_time) / (ss_err / st_.df_err);
    c.rightcount = cnt[1];
    double wf[kWeightGrid];
    weighted_stats(c, nweights_, w_, wf);
    sink_.add(c, wf);
  }

  using WorkArrayPtr = WorkArray<double>;

  LanePath path_;
  const NodeRows& rows_;
  int nweights_;
  double w_;
  CandidateSink& sink_;
  const double* y_;
  NodeStats st_;
  WorkArray<std::int32_t> tt_;
  WorkArray<std::int32_t> subj_;
  WorkArray<double> timesum_{0}, timecnt_{0}, timemean_{0}, subjmean_{0}, subjcnt_{0};
};

}  // namespace

void score_incremental(const NodeRows& rows, const int* vartype, const NodeValues& v,
                       int nweights, double w, CandidateSink& sink, int* dfvec) {
  score_incremental_on(widest_lane_path(), rows, vartype, v, nweights, w, sink, dfvec);
}

void score_incremental_on(LanePath path, const NodeRows& rows, const int* vartype,
                          const NodeValues& v, int nweights, double w, CandidateSink& sink,
                          int* dfvec) {
  Scorer scorer(path, rows, nweights, w, sink, dfvec);
  const int ncov = rows.ncol - 3;
  for (int c = 0; c < ncov; ++c) {
    scorer.score_column(c + 4, vartype[c], v.ranks(c + 4), v.nval()[c], v.nsplit()[c]);
  }
}

namespace {
bool admits_incremental(const NodeRows& rows, const int* vartype, const NodeValues& v) {
  return node_admissible(rows, vartype, v, /*every_time=*/true);
}
}  // namespace

const NodeScorer kIncrementalScorer{&admits_incremental, &score_incremental};

}  // namespace kelvora
