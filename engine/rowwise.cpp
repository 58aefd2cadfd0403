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
constexpr int kLanes = 4;

inline double sq(double x) { return x * x; }

// The vector helpers below are always inlined, so no vector ever crosses a call: the warning
// about how such a call would pass them does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

// The lanes as one vector of doubles and one of 64-bit integers (the compiler's vector types:
// each operation acts lane by lane with the scalar operation's IEEE result, on whatever
// registers the target has). Memory is accessed unaligned.
typedef double Lanes __attribute__((vector_size(kLanes * sizeof(double))));
typedef std::int64_t LaneInts __attribute__((vector_size(kLanes * sizeof(std::int64_t))));
typedef double UnalignedLanes
    __attribute__((vector_size(kLanes * sizeof(double)), aligned(sizeof(double))));

[[gnu::always_inline]] inline Lanes broadcast(double x) {
  Lanes v;
  for (int l = 0; l < kLanes; ++l) v[l] = x;  // exact: no arithmetic touches x
  return v;
}
[[gnu::always_inline]] inline Lanes load(const double* p) {
  return *reinterpret_cast<const UnalignedLanes*>(p);
}
[[gnu::always_inline]] inline void store(double* p, Lanes v) {
  *reinterpret_cast<UnalignedLanes*>(p) = v;
}

// The side of a row of rank r under the lanes' split numbers, as a lane mask (-1 for side 1),
// for a kind fixed at compile time: side_of_rank without branches.
template <int kind>
[[gnu::always_inline]] inline LaneInts side_mask(LaneInts k, int r) {
  if constexpr (kind == kOrdered) {
    return std::int64_t{r} > k;
  } else {
    // Rank 1 always stays on side 0: its shift would be -1, so it takes bit 31 of k, which is 0.
    return ((k >> ((r - 2) & 31)) & 1) != 0;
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
  template <int kind>
  [[gnu::always_inline]] inline void score_lanes(const int* k, const std::int32_t* rank,
                                                 double* cells, Candidate* out) const {
    const std::int64_t nt = ntimes_;
    double* sum0 = cells;  // [time][lane]: the side-by-time cells
    double* sum1 = cells + nt * kLanes;
    double* cnt0 = cells + 2 * nt * kLanes;
    double* cnt1 = cells + 3 * nt * kLanes;
    for (std::int64_t c = 0; c < 4 * nt * kLanes; ++c) cells[c] = 0.0;
    const Lanes zero = broadcast(0.0), one = broadcast(1.0);
    LaneInts kv;
    for (int l = 0; l < kLanes; ++l) kv[l] = k[l];
    Lanes s0 = zero, s1 = zero, n0 = zero, n1 = zero;
    for (std::int64_t i = 0; i < m_; ++i) {
      const Lanes y = broadcast(y_[i]);
      const std::int64_t at = std::int64_t{time_[i] - 1} * kLanes;
      const LaneInts g = side_mask<kind>(kv, rank[i]);
      const Lanes y0 = g ? zero : y, y1 = g ? y : zero;
      const Lanes o0 = g ? zero : one, o1 = g ? one : zero;
      s0 += y0;
      s1 += y1;
      n0 += o0;
      n1 += o1;
      store(sum0 + at, load(sum0 + at) + y0);
      store(sum1 + at, load(sum1 + at) + y1);
      store(cnt0 + at, load(cnt0 + at) + o0);
      store(cnt1 + at, load(cnt1 + at) + o1);
    }
    // Means; a side or cell without rows gives 0/0, which no row reads.
    const Lanes mean0 = s0 / n0, mean1 = s1 / n1;
    for (std::int64_t c = 0; c < nt * kLanes; c += kLanes) {
      store(sum0 + c, load(sum0 + c) / load(cnt0 + c));
      store(sum1 + c, load(sum1 + c) / load(cnt1 + c));
    }
    const double* cellmean0 = sum0;
    const double* cellmean1 = sum1;

    const Lanes ybar = broadcast(ybar_);
    Lanes ss_group = zero, ss_int = zero, ss_subj = zero;
    for (std::int64_t i = 0; i < m_; ++i) {
      const std::int64_t at = std::int64_t{time_[i] - 1} * kLanes;
      const Lanes tm = broadcast(tmean_row_[i]);
      const Lanes sm = broadcast(smean_row_[i]);
      const LaneInts g = side_mask<kind>(kv, rank[i]);
      const Lanes side = g ? mean1 : mean0;
      const Lanes cell = g ? load(cellmean1 + at) : load(cellmean0 + at);
      const Lanes d_group = side - ybar;
      const Lanes d_int = ((cell - side) - tm) + ybar;
      // Against the mean of the row's own side, so a subject on both sides counts on each.
      const Lanes d_subj = sm - side;
      ss_group += d_group * d_group;
      ss_int += d_int * d_int;
      ss_subj += d_subj * d_subj;
    }
    for (int l = 0; l < kLanes; ++l) {
      const double ss_err = ss_total_ - (((ss_time_ + ss_group[l]) + ss_int[l]) + ss_subj[l]);
      out[l].fgroup = ss_group[l] / (ss_subj[l] / df_subj_);
      out[l].fint = (ss_int[l] / df_time_) / (ss_err / df_err_);
      // The rows on side 1 summed as 1.0 each, in row order: the count, exactly.
      out[l].rightcount = n1[l];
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

// The lane loops compiled for the default target and, where the processor has it, for AVX2:
// the same operations in the same order on every path, so the same bits.
using LanesFn = void (*)(const RowWiseNode&, const int*, const std::int32_t*, double*,
                         Candidate*);
template <int kind>
void lanes_portable(const RowWiseNode& n, const int* k, const std::int32_t* rank, double* cells,
                    Candidate* out) {
  n.score_lanes<kind>(k, rank, cells, out);
}
#if defined(__x86_64__) && defined(__GNUC__)
template <int kind>
__attribute__((target("avx2"))) void lanes_avx2(const RowWiseNode& n, const int* k,
                                                const std::int32_t* rank, double* cells,
                                                Candidate* out) {
  n.score_lanes<kind>(k, rank, cells, out);
}
#endif

bool admits_rowwise(const NodeRows& rows, const int* vartype, const NodeValues& v) {
  return node_admissible(rows, vartype, v, /*every_time=*/false);
}

}  // namespace

LanePath widest_lane_path() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) return LanePath::Avx2;
#endif
  return LanePath::Portable;
}

void score_rowwise_on(LanePath path, const NodeRows& rows, const int* vartype,
                      const NodeValues& v, int nweights, double w, CandidateSink& sink,
                      int* dfvec) {
  LanesFn ordered = &lanes_portable<kOrdered>, nominal = &lanes_portable<kNominal>;
#if defined(__x86_64__) && defined(__GNUC__)
  if (path == LanePath::Avx2) {
    ordered = &lanes_avx2<kOrdered>;
    nominal = &lanes_avx2<kNominal>;
  }
#else
  (void)path;
#endif
  const RowWiseNode node(rows, dfvec);
  WorkArray<double> cells(4 * std::int64_t{node.ntimes()} * kLanes);
  int k[kLanes];
  Candidate out[kLanes];
  double wf[kWeightGrid];
  for (int c = 4; c <= rows.ncol; ++c) {
    const int kind = vartype[c - 4];
    const int nsplit = v.nsplit()[c - 4];
    if (nsplit < 1) continue;
    const std::int32_t* rank = v.ranks(c);
    for (int k0 = 1; k0 <= nsplit; k0 += kLanes) {
      const int nb = std::min(kLanes, nsplit - k0 + 1);
      // Lanes past the last split repeat it; their results are dropped.
      for (int l = 0; l < kLanes; ++l) k[l] = k0 + std::min(l, nb - 1);
      (kind == kOrdered ? ordered : nominal)(node, k, rank, cells.data(), out);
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
