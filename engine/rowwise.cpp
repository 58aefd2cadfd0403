// The row-wise split-plot scoring of the three-trees and bootstrap growth: every candidate split
// of a node is analysed over the node's rows with each row on its own side, exactly as the
// toolkit's `repanova` does for a candidate's split data, without laying the rows out again.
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
    ysum_ = ysum;
    tmean_ = WorkArray<double>(ntimes_);
    tcnt_ = WorkArray<double>(ntimes_);
    for (int k = 0; k < ntimes_; ++k) {
      tmean_[k] = tsum[k] / tcnt[k];
      tcnt_[k] = tcnt[k];
    }
    for (int k = 0; k < N; ++k) ssum[k] /= scnt[k];
    for (std::int64_t i = 0; i < m_; ++i) {
      tmean_row_[i] = tmean_[time_[i] - 1];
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
  const double* y() const { return y_; }
  const std::int32_t* time() const { return time_.data(); }
  const double* smean_row() const { return smean_row_.data(); }
  const double* tmean() const { return tmean_.data(); }
  const double* tcnt() const { return tcnt_.data(); }
  double ybar() const { return ybar_; }
  double ysum() const { return ysum_; }
  double ss_total() const { return ss_total_; }
  double ss_time() const { return ss_time_; }
  double df_time() const { return df_time_; }
  double df_subj() const { return df_subj_; }
  double df_err() const { return df_err_; }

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
  WorkArray<double> tmean_{0};    // mean of every time index (numbered among the node's)
  WorkArray<double> tcnt_{0};     // rows of every time index
  int ntimes_ = 0;
  double ybar_ = 0.0;
  double ysum_ = 0.0;  // the row-order sum of the responses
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

// Brackets of the row-wise analysis of every split of a covariate: of an ordered covariate from
// one sweep of the node's rows in rank order (split k moves the rows of rank k to side 0), of a
// nominal one from per-category sums, added up over the categories each mask sends to side 0.
//
// Why the brackets hold. The analysis forms, in row order, the side sums s_g, the side-by-time
// cell sums, and the sums over rows of three squares; every one of them is a floating-point sum
// of n <= m terms, which lies within gamma_n * (sum of the terms' magnitudes) of the real sum of
// the same terms (gamma_n = n u / (1 - n u), u the unit roundoff), whatever the order. The sweep
// forms the same side and cell sums in another order (side 0 as a running sum, side 1 as the
// total less it), so the analysis' own value lies within a few gamma_m times the magnitude of the
// node's responses (of the time index, for a cell) of the sweep's value: `widen` gives that
// interval with its ends rounded outwards. From there every step of the analysis is taken on the
// interval's ends with the analysis' own operation (mean = sum / count with the same count, then
// the deviations), which brackets the analysis' floating-point result because each IEEE
// operation is monotone in each argument. Each square is the same number for every row of a side
// (ss_group) or of a side-by-time cell (ss_int), so its row-order sum lies within gamma_m of
// count times the bracketed square. The subject square (sm_i - mean_g)^2 differs from row to
// row: its real sum R_g(mean) = Q - 2 d P + d^2 n (d = mean - ybar, P and Q the sums of
// (sm_i - ybar) and of its square over the side's rows) is evaluated at the estimated mean with
// an error below 8 eps (Q_tot + 2|d| A_tot + d^2 n) (A_tot the sum of |sm_i - ybar|), and moves
// by at most 2 w (A_tot + n |d|) + n w^2 over the mean's bracket of half-width w. Every relative
// term uses eps = sum_error_factor(...) >= 2 gamma_{m + 2T + 64}, and an absolute term of
// (m + 64) DBL_MIN covers underflow. The F pair is then the analysis' formula on the ends of the
// three squares' brackets: fgroup falls with ss_subj, fint falls with ss_err, which falls with
// each square.
class SplitBrackets {
 public:
  explicit SplitBrackets(const RowWiseNode& node)
      : node_(node),
        m_(node.m()),
        nt_(node.ntimes()),
        tot_(nt_),
        mag_(nt_),
        p0_(nt_),
        c0_(nt_),
        order_(m_),
        start_{0},
        dsm_(m_),
        dsm2_(m_) {
    const double* y = node.y();
    const std::int32_t* time = node.time();
    const double z = node.ybar();
    for (int t = 0; t < nt_; ++t) tot_[t] = mag_[t] = 0.0;
    for (std::int64_t i = 0; i < m_; ++i) {
      const int t = time[i] - 1;
      tot_[t] += y[i];
      mag_[t] += std::fabs(y[i]);
      ymag_ += std::fabs(y[i]);
      dsm_[i] = node.smean_row()[i] - z;
      dsm2_[i] = dsm_[i] * dsm_[i];
      psm_tot_ += dsm_[i];
      asm_tot_ += std::fabs(dsm_[i]);
      qsm_tot_ += dsm2_[i];
    }
    eps_ = sum_error_factor(m_ + 2 * std::int64_t{nt_});
    tiny_ = static_cast<double>(m_ + 64) * std::numeric_limits<double>::min();
    usable_ = std::isfinite(ymag_) && std::isfinite(qsm_tot_) && std::isfinite(node.ss_total());
  }

  // Whether the node's numbers allow brackets at all (no infinite or NaN response).
  bool usable() const { return usable_; }

  // Sweeps the nsplit splits of the covariate whose rows have these ranks, calling
  // f(k, bracket) for each split in turn.
  // `order` is the rows by rank (NodeValues::order), or null to sort them here.
  template <class F>
  void sweep(const std::int32_t* rank, const std::int32_t* order, int nval, int nsplit, F&& f) {
    if (start_.size() < std::int64_t{nval} + 2) start_ = WorkArray<std::int64_t>(nval + 2);
    for (std::int64_t r = 0; r < std::int64_t{nval} + 2; ++r) start_[r] = 0;
    for (std::int64_t i = 0; i < m_; ++i) ++start_[rank[i] + 1];
    for (std::int64_t r = 1; r <= nval + 1; ++r) start_[r] += start_[r - 1];
    if (order == nullptr) {
      for (std::int64_t i = 0; i < m_; ++i) {
        order_[start_[rank[i]]++] = static_cast<std::int32_t>(i);
      }
      order = order_.data();
    } else {
      for (std::int64_t r = 0; r <= nval; ++r) start_[r] = start_[r + 1];
    }
    // start_[r] is now the end of rank r's rows (and the start of rank r + 1's).
    const double* y = node_.y();
    const std::int32_t* time = node_.time();
    for (int t = 0; t < nt_; ++t) p0_[t] = c0_[t] = 0.0;
    double n0 = 0.0, s0 = 0.0, psm0 = 0.0, qsm0 = 0.0;
    std::int64_t p = 0;
    for (int k = 1; k <= nsplit; ++k) {
      for (; p < start_[k]; ++p) {
        const std::int32_t i = order[p];
        const int t = time[i] - 1;
        n0 += 1.0;
        s0 += y[i];
        p0_[t] += y[i];
        c0_[t] += 1.0;
        psm0 += dsm_[i];
        qsm0 += dsm2_[i];
      }
      f(k, bracket(n0, s0, psm0, qsm0));
    }
  }

  // Brackets the nsplit masks of the nominal covariate whose rows have these ranks (at most 31
  // categories), calling f(k, bracket) for each mask in turn. The side sums are the category
  // sums added up: another order of the same terms, which the bracket's bound allows.
  template <class F>
  void masks(const std::int32_t* rank, int nval, int nsplit, F&& f) {
    const std::int64_t nr = std::int64_t{nval} + 1;
    if (cat_.size() < nr * (4 + 2 * std::int64_t{nt_})) {
      cat_ = WorkArray<double>(nr * (4 + 2 * std::int64_t{nt_}));
    }
    // Per category r: rows, sum of y, of sm - ybar and of its square; per category and time
    // index: sum of y and rows.
    double* cn = cat_.data();
    double* cy = cn + nr;
    double* cp = cy + nr;
    double* cq = cp + nr;
    double* cty = cq + nr;
    double* ctc = cty + nr * nt_;
    for (std::int64_t j = 0; j < nr * (4 + 2 * std::int64_t{nt_}); ++j) cat_[j] = 0.0;
    const double* y = node_.y();
    const std::int32_t* time = node_.time();
    for (std::int64_t i = 0; i < m_; ++i) {
      const std::int64_t r = rank[i];
      const std::int64_t rt = r * nt_ + (time[i] - 1);
      cn[r] += 1.0;
      cy[r] += y[i];
      cp[r] += dsm_[i];
      cq[r] += dsm2_[i];
      cty[rt] += y[i];
      ctc[rt] += 1.0;
    }
    for (int k = 1; k <= nsplit; ++k) {
      for (int t = 0; t < nt_; ++t) p0_[t] = c0_[t] = 0.0;
      double n0 = 0.0, s0 = 0.0, psm0 = 0.0, qsm0 = 0.0;
      for (int r = 1; r <= nval; ++r) {
        if (side_of_rank(kNominal, k, r) != 0) continue;
        n0 += cn[r];
        s0 += cy[r];
        psm0 += cp[r];
        qsm0 += cq[r];
        for (int t = 0; t < nt_; ++t) {
          p0_[t] += cty[std::int64_t{r} * nt_ + t];
          c0_[t] += ctc[std::int64_t{r} * nt_ + t];
        }
      }
      f(k, bracket(n0, s0, psm0, qsm0));
    }
  }

 private:
  // The bracket of a split whose side 0 holds n0 rows with these running sums.
  FBracket bracket(double n0, double s0, double psm0, double qsm0) const {
    const double n1 = static_cast<double>(m_) - n0;
    const FBracket unknown{{0.0, 0.0}, {0.0, 0.0}, false};
    if (!(n0 > 0.0) || !(n1 > 0.0)) return unknown;
    const double ybar = node_.ybar();
    const double s1 = node_.ysum() - s0;
    const double n[2] = {n0, n1};
    const double est[2] = {s0, s1};
    Bracket mean[2];
    double mc[2];
    for (int g = 0; g < 2; ++g) {
      mean[g] = div(sum_bracket(est[g], ymag_, eps_), n[g]);
      mc[g] = est[g] / n[g];
    }
    // ss_group: every row of side g adds the same square.
    double glo = 0.0, ghi = 0.0;
    for (int g = 0; g < 2; ++g) {
      const Bracket q = square(sub(mean[g], ybar));
      glo += n[g] * q.lo;
      ghi += n[g] * q.hi;
    }
    // ss_int: every row of a side-by-time cell adds the same square.
    double ilo = 0.0, ihi = 0.0;
    const double* tmean = node_.tmean();
    const double* tcnt = node_.tcnt();
    for (int t = 0; t < nt_; ++t) {
      const double cn[2] = {c0_[t], tcnt[t] - c0_[t]};
      const double cs[2] = {p0_[t], tot_[t] - p0_[t]};
      for (int g = 0; g < 2; ++g) {
        if (!(cn[g] > 0.0)) continue;  // no row reads an empty cell
        const Bracket cell = div(sum_bracket(cs[g], mag_[t], eps_), cn[g]);
        const Bracket q = square(add(sub(sub(cell, mean[g]), tmean[t]), ybar));
        ilo += cn[g] * q.lo;
        ihi += cn[g] * q.hi;
      }
    }
    // ss_subj: the real sums of (sm_i - mean_g)^2 over each side.
    const double psm[2] = {psm0, psm_tot_ - psm0};
    const double qsm[2] = {qsm0, qsm_tot_ - qsm0};
    double rlo = 0.0, rhi = 0.0;
    for (int g = 0; g < 2; ++g) {
      const double w = std::max(mean[g].hi - mc[g], mc[g] - mean[g].lo);
      const Bracket r =
          side_square_sum(n[g], psm[g], qsm[g], mc[g], ybar, w, asm_tot_, qsm_tot_, eps_);
      rlo += r.lo;
      rhi += r.hi;
    }
    const Bracket group = nonnegative_sum(glo, ghi, eps_, tiny_);
    const Bracket inter = nonnegative_sum(ilo, ihi, eps_, tiny_);
    const Bracket subj = nonnegative_sum(rlo, rhi, eps_, tiny_);
    const double err_lo = node_.ss_total() - (((node_.ss_time() + group.hi) + inter.hi) + subj.hi);
    const double err_hi = node_.ss_total() - (((node_.ss_time() + group.lo) + inter.lo) + subj.lo);
    if (!(subj.lo > 0.0) || !(err_lo > 0.0)) return unknown;
    FBracket b;
    b.fgroup = {group.lo / (subj.hi / node_.df_subj()), group.hi / (subj.lo / node_.df_subj())};
    b.fint = {(inter.lo / node_.df_time()) / (err_hi / node_.df_err()),
              (inter.hi / node_.df_time()) / (err_lo / node_.df_err())};
    b.known = true;
    return b;
  }

  const RowWiseNode& node_;
  std::int64_t m_;
  int nt_;
  WorkArray<double> tot_, mag_;  // per time index: sum and sum of magnitudes of the responses
  WorkArray<double> p0_, c0_;    // per time index: side 0's running sum and rows
  WorkArray<std::int32_t> order_;
  WorkArray<std::int64_t> start_;
  WorkArray<double> cat_{0};      // per-category sums of a nominal covariate
  WorkArray<double> dsm_, dsm2_;  // sm_i - ybar and its square, per row
  double ymag_ = 0.0;
  double psm_tot_ = 0.0, asm_tot_ = 0.0, qsm_tot_ = 0.0;
  double eps_ = 0.0, tiny_ = 0.0;
  bool usable_ = false;
};

bool admits_rowwise(const NodeRows& rows, const int* vartype, const NodeValues& v) {
  return node_admissible(rows, vartype, v, /*every_time=*/false);
}

}  // namespace

namespace {

// Scores candidates ks[0..nb) of covariate c exactly, in lanes, into out.
void score_exact(LanePath path, const RowWiseNode& node, int kind, int nval,
                 const std::int32_t* rank, const int* ks, int nb, double* cells, Candidate* out) {
  LaneSplits sp{};
  int k[kLanes];
  // Lanes past the last candidate repeat it; their results are dropped.
  for (int l = 0; l < kLanes; ++l) k[l] = ks[std::min(l, nb - 1)];
  if (kind == kOrdered) {
    for (int l = 0; l < kLanes; ++l) sp.k[l] = static_cast<double>(k[l]);
    sp.sides = nullptr;
    score_ordered_lanes(path, &node, &sp, rank, cells, out);
  } else {
    double sides[32 * kLanes];  // nominal covariates have at most 31 values
    for (int r = 1; r <= nval; ++r) {
      for (int l = 0; l < kLanes; ++l) sides[r * kLanes + l] = side_of_rank(kNominal, k[l], r);
    }
    sp.sides = sides;
    score_nominal_lanes(path, &node, &sp, rank, cells, out);
  }
}

}  // namespace

void score_rowwise_on(LanePath path, const NodeRows& rows, const int* vartype, const NodeValues& v,
                      int nweights, double w, CandidateSink& sink, int* dfvec, MaskBrackets masks) {
  const RowWiseNode node(rows, dfvec);
  WorkArray<double> cells(4 * std::int64_t{node.ntimes()} * kLanes);
  Candidate out[kLanes];
  double wf[kWeightGrid];
  Screen screen(nweights, w);
  std::optional<SplitBrackets> brackets;
  if (sink.screens() && screen.usable()) {
    brackets.emplace(node);
    if (!brackets->usable()) brackets.reset();
  }
  // First pass: the thresholds from every split's bracket, and what the second pass needs of
  // each bracket. A nominal covariate of many categories (2^(k-1) - 1 masks) keeps nothing: its
  // brackets are formed again in the second pass, so memory stays proportional to the rows.
  constexpr int kKeptMasks = 1 << 16;
  auto keeps = [&](int c) { return vartype[c - 4] == kOrdered || v.nsplit()[c - 4] <= kKeptMasks; };
  auto bracketed = [&](int c) {
    return vartype[c - 4] == kOrdered || masks == MaskBrackets::Always ||
           brackets_masks(node.m(), v.nval()[c - 4], node.ntimes());
  };
  WorkArray<double> kept(0);
  if (brackets) {
    std::int64_t nkept = 0;
    for (int c = 4; c <= rows.ncol; ++c) {
      if (bracketed(c) && keeps(c)) nkept += std::max(v.nsplit()[c - 4], 0);
    }
    kept = WorkArray<double>(nkept * screen.kept());
    double* at = kept.data();
    auto see = [&](int, const FBracket& b) {
      poll_interrupt();
      screen.see(b, at);
      at += screen.kept();
    };
    auto see_only = [&](int, const FBracket& b) {
      poll_interrupt();
      screen.see(b);
    };
    for (int c = 4; c <= rows.ncol; ++c) {
      const int nsplit = v.nsplit()[c - 4];
      if (nsplit < 1 || !bracketed(c)) continue;
      if (vartype[c - 4] == kOrdered) {
        brackets->sweep(v.ranks(c), v.order(c), v.nval()[c - 4], nsplit, see);
      } else if (keeps(c)) {
        brackets->masks(v.ranks(c), v.nval()[c - 4], nsplit, see);
      } else {
        brackets->masks(v.ranks(c), v.nval()[c - 4], nsplit, see_only);
      }
    }
  }
  // Second pass: the candidates that can be chosen, computed exactly kLanes at a time and
  // handed over in candidate order. The node's first candidate is always among them: it stands
  // when every statistic is NaN.
  bool first = true;
  const double* at = kept.data();
  for (int c = 4; c <= rows.ncol; ++c) {
    const int kind = vartype[c - 4];
    const int nsplit = v.nsplit()[c - 4];
    if (nsplit < 1) continue;
    const std::int32_t* rank = v.ranks(c);
    const int nval = v.nval()[c - 4];
    int batch[kLanes];
    int nb = 0;
    auto flush = [&] {
      if (nb == 0) return;
      score_exact(path, node, kind, nval, rank, batch, nb, cells.data(), out);
      for (int l = 0; l < nb; ++l) {
        out[l].covcol = c;
        out[l].splitno = batch[l];
        weighted_stats(out[l], nweights, w, wf);
        sink.add(out[l], wf);
        // An exact value is a lower end of itself.
        screen.raise(wf);
      }
      nb = 0;
    };
    auto take = [&](int k, bool exact) {
      if (exact || first) {
        batch[nb++] = k;
        if (nb == kLanes) flush();
      }
      first = false;
    };
    if (!brackets || !bracketed(c)) {
      for (int k = 1; k <= nsplit; ++k) take(k, true);
    } else if (keeps(c)) {
      for (int k = 1; k <= nsplit; ++k, at += screen.kept()) take(k, screen.needs_exact(at));
    } else {
      brackets->masks(rank, nval, nsplit, [&](int k, const FBracket& b) {
        poll_interrupt();
        take(k, screen.needs_exact(b));
      });
    }
    flush();
    first = false;
  }
}

void score_rowwise(const NodeRows& rows, const int* vartype, const NodeValues& v, int nweights,
                   double w, CandidateSink& sink, int* dfvec) {
  score_rowwise_on(widest_lane_path(), rows, vartype, v, nweights, w, sink, dfvec);
}

const NodeScorer kRowWiseScorer{&admits_rowwise, &score_rowwise};

}  // namespace kelvora
