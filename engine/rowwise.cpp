// The row-wise split-plot scoring of the three-trees and bootstrap growth: every candidate split
// of a node is analysed over the node's rows with each row on its own side, exactly as the
// toolkit's `repanova` does for a candidate's split data, without laying the rows out again.
#include <algorithm>
#include <cstdint>

#include "engine/growth.h"
#include "kelvora/candidates.h"
#include "kelvora/matrix.h"
#include "kelvora/subjects.h"
#include "kelvora/workarray.h"

namespace kelvora {
namespace {

// Candidates of one covariate analysed together in one pass over the rows, each in its own lane
// with its own sums taken in row order.
constexpr int kLanes = 8;

inline double sq(double x) { return x * x; }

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

  // Scores candidates k[0..nb) of one covariate whose rows have the given ranks among its sorted
  // distinct values; writes each lane's (fgroup, fint, rows on side 1).
  void score_lanes(int kind, const int* k, int nb, const std::int32_t* rank, double* cells,
                   Candidate* out) const {
    const std::int64_t ncell = 2 * std::int64_t{ntimes_};
    double* cellsum = cells;                 // [cell][lane]
    double* cellcnt = cells + ncell * kLanes;
    double sum[2][kLanes] = {}, cnt[2][kLanes] = {};
    for (std::int64_t c = 0; c < ncell * kLanes; ++c) cellsum[c] = cellcnt[c] = 0.0;
    for (std::int64_t i = 0; i < m_; ++i) {
      const double y = y_[i];
      const std::int64_t c0 = 2 * std::int64_t{time_[i] - 1};
      for (int l = 0; l < nb; ++l) {
        const int g = side_of_rank(kind, k[l], rank[i]);
        sum[g][l] += y;
        cnt[g][l] += 1.0;
        cellsum[(c0 + g) * kLanes + l] += y;
        cellcnt[(c0 + g) * kLanes + l] += 1.0;
      }
    }
    // Means; a side or cell without rows gives 0/0, which no row reads.
    double mean[2][kLanes];
    for (int l = 0; l < nb; ++l) {
      mean[0][l] = sum[0][l] / cnt[0][l];
      mean[1][l] = sum[1][l] / cnt[1][l];
    }
    for (std::int64_t c = 0; c < ncell * kLanes; ++c) cellsum[c] /= cellcnt[c];
    const double* cellmean = cellsum;

    double ss_group[kLanes] = {}, ss_int[kLanes] = {}, ss_subj[kLanes] = {};
    for (std::int64_t i = 0; i < m_; ++i) {
      const std::int64_t c0 = 2 * std::int64_t{time_[i] - 1};
      const double tm = tmean_row_[i];
      const double sm = smean_row_[i];
      for (int l = 0; l < nb; ++l) {
        const int g = side_of_rank(kind, k[l], rank[i]);
        const double side = mean[g][l];
        const double d_group = side - ybar_;
        const double d_int = ((cellmean[(c0 + g) * kLanes + l] - side) - tm) + ybar_;
        // Against the mean of the row's own side, so a subject on both sides counts on each.
        const double d_subj = sm - side;
        ss_group[l] += d_group * d_group;
        ss_int[l] += d_int * d_int;
        ss_subj[l] += d_subj * d_subj;
      }
    }
    for (int l = 0; l < nb; ++l) {
      const double ss_err = ss_total_ - (((ss_time_ + ss_group[l]) + ss_int[l]) + ss_subj[l]);
      out[l].fgroup = ss_group[l] / (ss_subj[l] / df_subj_);
      out[l].fint = (ss_int[l] / df_time_) / (ss_err / df_err_);
      // The rows on side 1 summed as 1.0 each, in row order: the count, exactly.
      out[l].rightcount = cnt[1][l];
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

bool admits_rowwise(const NodeRows& rows, const int* vartype, const NodeValues& v) {
  return node_admissible(rows, vartype, v, /*every_time=*/false);
}

}  // namespace

void score_rowwise(const NodeRows& rows, const int* vartype, const NodeValues& v, int nweights,
                   double w, CandidateSink& sink, int* dfvec) {
  const RowWiseNode node(rows, dfvec);
  const std::int64_t m = node.m();
  WorkArray<std::int32_t> rank(m);
  WorkArray<double> cells(4 * std::int64_t{node.ntimes()} * kLanes);
  double wf[kWeightGrid];
  for (int c = 4; c <= rows.ncol; ++c) {
    const int kind = vartype[c - 4];
    const int nsplit = v.nsplit()[c - 4];
    if (nsplit < 1) continue;
    const double* vals = v.values(c);
    const int nval = v.nval()[c - 4];
    const double* x = rows.data + (c - 1) * m;
    for (std::int64_t i = 0; i < m; ++i) rank[i] = rank_of(vals, nval, x[i]);
    for (int k0 = 1; k0 <= nsplit; k0 += kLanes) {
      const int nb = std::min(kLanes, nsplit - k0 + 1);
      int k[kLanes];
      Candidate out[kLanes];
      for (int l = 0; l < nb; ++l) k[l] = k0 + l;
      node.score_lanes(kind, k, nb, rank.data(), cells.data(), out);
      for (int l = 0; l < nb; ++l) {
        out[l].covcol = c;
        out[l].splitno = k[l];
        weighted_stats(out[l], nweights, w, wf);
        sink.add(out[l], wf);
      }
    }
  }
}

const NodeScorer kRowWiseScorer{&admits_rowwise, &score_rowwise};

}  // namespace kelvora
