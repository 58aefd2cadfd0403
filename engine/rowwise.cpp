// The row-wise split-plot scoring of the three-trees and bootstrap growth: every candidate split
// of a node is analysed over the node's rows with each row on its own side, exactly as the
// toolkit's `repanova` does for a candidate's split data, without laying the rows out again.
#include <algorithm>
#include <cstdint>

#include "engine/growth.h"
#include "engine/lanes.h"
#include "kelvora/candidates.h"
#include "kelvora/matrix.h"
#include "kelvora/subjects.h"
#include "kelvora/workarray.h"

namespace kelvora {
namespace {

// Candidates of one covariate analysed together in one pass over the rows, each in its own lane
// with its own sums taken in row order.
constexpr int kLanes = 4;

inline double sq(double x) { return x * x; }

// The lanes' split numbers (ordered) or every rank's side per lane (nominal, 0.0 or 1.0 at
// sides[r * kLanes + lane]).
struct LaneSplits {
  double k[kLanes];
  const double* sides;
};

// The side of a row of rank r under the splits of lanes j*W .. j*W+W-1, as a lane mask (all ones
// for side 1): side_of_rank by comparisons of doubles, one instruction on every target.
template <int kind, int W>
[[gnu::always_inline]] inline typename lanes::Of<W>::I side_mask(const LaneSplits& sp, int r,
                                                                  int j) {
  if constexpr (kind == kOrdered) {
    return lanes::broadcast<W>(static_cast<double>(r)) > lanes::load<W>(sp.k + j * W);
  } else {
    return lanes::load<W>(sp.sides + std::int64_t{r} * kLanes + j * W) > lanes::broadcast<W>(0.5);
  }
}

// What the analysis of `repanova` computes identically for every candidate of a node: the grand
// mean, the time and subject means, SS_total and SS_time, all summed in row order. Times are
// numbered by their distinct values, so an index that no row holds costs no memory.
class RowWiseNode {
 public:
  RowWiseNode(const NodeRows& rows, int* dfvec)
      : m_(rows.m), y_(rows.data), subj_(m_), time_(m_), tmean_row_(m_), smean_row_(m_) {
    const Mat<const double> d{rows.data, m_};
    double ysum = 0.0;
    for (std::int64_t i = 1; i <= m_; ++i) ysum += d(i, 1);
    ybar_ = ysum / static_cast<double>(m_);
    const int N = number_subjects(d.col(2), m_, subj_.data());
    ntimes_ = number_subjects(d.col(3), m_, time_.data());
    const int T = largest_rounded(d.col(3), m_);

    WorkArray<double> tsum(ntimes_), tcnt(ntimes_), ssum(N), scnt(N);
    for (int k = 0; k < ntimes_; ++k) tsum[k] = tcnt[k] = 0.0;
    for (int k = 0; k < N; ++k) ssum[k] = scnt[k] = 0.0;
    for (std::int64_t i = 0; i < m_; ++i) {
      const double y = y_[i];
      tsum[time_[i] - 1] += y;
      tcnt[time_[i] - 1] += 1.0;
      ssum[subj_[i] - 1] += y;
      scnt[subj_[i] - 1] += 1.0;
    }
    for (int k = 0; k < ntimes_; ++k) tsum[k] /= tcnt[k];
    for (int k = 0; k < N; ++k) ssum[k] /= scnt[k];
    for (std::int64_t i = 0; i < m_; ++i) {
      tmean_row_[i] = tsum[time_[i] - 1];
      smean_row_[i] = ssum[subj_[i] - 1];
      ss_total_ += sq(y_[i] - ybar_);
      ss_time_ += sq(tmean_row_[i] - ybar_);
    }
    dfvec[0] = 1;
    dfvec[1] = T - 1;
    dfvec[2] = T - 1;
    dfvec[3] = N - 2;
    dfvec[4] = (T - 1) * (N - 2);  // the admission keeps this within 32 bits
    df_time_ = static_cast<double>(dfvec[1]);
    df_subj_ = static_cast<double>(dfvec[3]);
    df_err_ = static_cast<double>(dfvec[4]);
  }

  std::int64_t m() const { return m_; }
  int ntimes() const { return ntimes_; }

  // Scores candidates k[0..kLanes) of one covariate whose rows have the given ranks among its
  // sorted distinct values; writes each lane's (fgroup, fint, rows on side 1). Every lane adds
  // each row to both sides, y or +0.0: a sum that starts at +0.0 can never become -0.0 under
  // round-to-nearest, so adding +0.0 leaves it exactly as it was, and each side's sum is the
  // row-order sum of its own rows, as in the analysis of the candidate's split data. The lane
  // loops have no branches, so they run in vector registers.
  template <int kind, int W>
  [[gnu::always_inline]] inline void score_lanes(const LaneSplits& sp, const std::int32_t* rank,
                                                 double* cells, Candidate* out) const {
    using V = typename lanes::Of<W>::D;
    using M = typename lanes::Of<W>::I;
    constexpr int C = kLanes / W;  // vectors per row
    const std::int64_t nt = ntimes_;
    double* sum0 = cells;  // [time][lane]: the side-by-time cells
    double* sum1 = cells + nt * kLanes;
    double* cnt0 = cells + 2 * nt * kLanes;
    double* cnt1 = cells + 3 * nt * kLanes;
    for (std::int64_t c = 0; c < 4 * nt * kLanes; ++c) cells[c] = 0.0;
    const V zero = lanes::broadcast<W>(0.0), one = lanes::broadcast<W>(1.0);
    V s0[C], s1[C], n0[C], n1[C];
    for (int j = 0; j < C; ++j) s0[j] = s1[j] = n0[j] = n1[j] = zero;
    for (std::int64_t i = 0; i < m_; ++i) {
      const V y = lanes::broadcast<W>(y_[i]);
      const std::int64_t at = std::int64_t{time_[i] - 1} * kLanes;
      const int r = rank[i];
      for (int j = 0; j < C; ++j) {
        const M g = side_mask<kind, W>(sp, r, j);
        const V y0 = g ? zero : y, y1 = g ? y : zero;
        const V o0 = g ? zero : one, o1 = g ? one : zero;
        const std::int64_t a = at + j * W;
        s0[j] += y0;
        s1[j] += y1;
        n0[j] += o0;
        n1[j] += o1;
        lanes::store<W>(sum0 + a, lanes::load<W>(sum0 + a) + y0);
        lanes::store<W>(sum1 + a, lanes::load<W>(sum1 + a) + y1);
        lanes::store<W>(cnt0 + a, lanes::load<W>(cnt0 + a) + o0);
        lanes::store<W>(cnt1 + a, lanes::load<W>(cnt1 + a) + o1);
      }
    }
    // Means; a side or cell without rows gives 0/0, which no row reads.
    V mean0[C], mean1[C];
    for (int j = 0; j < C; ++j) {
      mean0[j] = s0[j] / n0[j];
      mean1[j] = s1[j] / n1[j];
    }
    for (std::int64_t c = 0; c < nt * kLanes; c += W) {
      lanes::store<W>(sum0 + c, lanes::load<W>(sum0 + c) / lanes::load<W>(cnt0 + c));
      lanes::store<W>(sum1 + c, lanes::load<W>(sum1 + c) / lanes::load<W>(cnt1 + c));
    }
    const double* cellmean0 = sum0;
    const double* cellmean1 = sum1;

    const V ybar = lanes::broadcast<W>(ybar_);
    V ss_group[C], ss_int[C], ss_subj[C];
    for (int j = 0; j < C; ++j) ss_group[j] = ss_int[j] = ss_subj[j] = zero;
    for (std::int64_t i = 0; i < m_; ++i) {
      const std::int64_t at = std::int64_t{time_[i] - 1} * kLanes;
      const V tm = lanes::broadcast<W>(tmean_row_[i]);
      const V sm = lanes::broadcast<W>(smean_row_[i]);
      const int r = rank[i];
      for (int j = 0; j < C; ++j) {
        const M g = side_mask<kind, W>(sp, r, j);
        const std::int64_t a = at + j * W;
        const V side = g ? mean1[j] : mean0[j];
        const V cell = g ? lanes::load<W>(cellmean1 + a) : lanes::load<W>(cellmean0 + a);
        const V d_group = side - ybar;
        const V d_int = ((cell - side) - tm) + ybar;
        // Against the mean of the row's own side, so a subject on both sides counts on each.
        const V d_subj = sm - side;
        ss_group[j] += d_group * d_group;
        ss_int[j] += d_int * d_int;
        ss_subj[j] += d_subj * d_subj;
      }
    }
    for (int l = 0; l < kLanes; ++l) {
      const int j = l / W, e = l % W;
      const double ss_err =
          ss_total_ - (((ss_time_ + ss_group[j][e]) + ss_int[j][e]) + ss_subj[j][e]);
      out[l].fgroup = ss_group[j][e] / (ss_subj[j][e] / df_subj_);
      out[l].fint = (ss_int[j][e] / df_time_) / (ss_err / df_err_);
      // The rows on side 1 summed as 1.0 each, in row order: the count, exactly.
      out[l].rightcount = n1[j][e];
    }
  }

 private:
  std::int64_t m_;
  const double* y_;
  WorkArray<std::int32_t> subj_;  // subject number 1..N of every row
  WorkArray<std::int32_t> time_;  // number of every row's time index among the node's times
  WorkArray<double> tmean_row_;   // mean of the row's time index
  WorkArray<double> smean_row_;   // mean of the row's subject
  int ntimes_ = 0;
  double ybar_ = 0.0;
  double ss_total_ = 0.0;
  double ss_time_ = 0.0;
  double df_time_ = 0.0, df_subj_ = 0.0, df_err_ = 0.0;
};

// The lane loops of each kind, compiled for every instruction path.
template <int W>
[[gnu::always_inline]] inline void ordered_body(const RowWiseNode* n, const LaneSplits* sp,
                                                const std::int32_t* rank, double* cells,
                                                Candidate* out) {
  n->score_lanes<kOrdered, W>(*sp, rank, cells, out);
}
template <int W>
[[gnu::always_inline]] inline void nominal_body(const RowWiseNode* n, const LaneSplits* sp,
                                                const std::int32_t* rank, double* cells,
                                                Candidate* out) {
  n->score_lanes<kNominal, W>(*sp, rank, cells, out);
}
KELVORA_LANE_KERNEL(score_ordered_lanes, ordered_body)
KELVORA_LANE_KERNEL(score_nominal_lanes, nominal_body)

bool admits_rowwise(const NodeRows& rows, const int* vartype, const NodeValues& v) {
  return node_admissible(rows, vartype, v, /*every_time=*/false);
}

}  // namespace

void score_rowwise_on(LanePath path, const NodeRows& rows, const int* vartype,
                      const NodeValues& v, int nweights, double w, CandidateSink& sink,
                      int* dfvec) {
  const RowWiseNode node(rows, dfvec);
  WorkArray<double> cells(4 * std::int64_t{node.ntimes()} * kLanes);
  double sides[32 * kLanes];  // nominal covariates have at most 31 values
  int k[kLanes];
  Candidate out[kLanes];
  double wf[kWeightGrid];
  for (int c = 4; c <= rows.ncol; ++c) {
    const int kind = vartype[c - 4];
    const int nsplit = v.nsplit()[c - 4];
    if (nsplit < 1) continue;
    const std::int32_t* rank = v.ranks(c);
    const int nval = v.nval()[c - 4];
    for (int k0 = 1; k0 <= nsplit; k0 += kLanes) {
      const int nb = std::min(kLanes, nsplit - k0 + 1);
      // Lanes past the last split repeat it; their results are dropped.
      for (int l = 0; l < kLanes; ++l) k[l] = k0 + std::min(l, nb - 1);
      LaneSplits sp{};
      if (kind == kOrdered) {
        for (int l = 0; l < kLanes; ++l) sp.k[l] = static_cast<double>(k[l]);
        sp.sides = nullptr;
        score_ordered_lanes(path, &node, &sp, rank, cells.data(), out);
      } else {
        for (int r = 1; r <= nval; ++r) {
          for (int l = 0; l < kLanes; ++l) {
            sides[r * kLanes + l] = side_of_rank(kNominal, k[l], r);
          }
        }
        sp.sides = sides;
        score_nominal_lanes(path, &node, &sp, rank, cells.data(), out);
      }
      for (int l = 0; l < nb; ++l) {
        out[l].covcol = c;
        out[l].splitno = k[l];
        weighted_stats(out[l], nweights, w, wf);
        sink.add(out[l], wf);
      }
    }
  }
}

void score_rowwise(const NodeRows& rows, const int* vartype, const NodeValues& v, int nweights,
                   double w, CandidateSink& sink, int* dfvec) {
  score_rowwise_on(widest_lane_path(), rows, vartype, v, nweights, w, sink, dfvec);
}

const NodeScorer kRowWiseScorer{&admits_rowwise, &score_rowwise};

}  // namespace kelvora
