// Scores one candidate split by the split-plot analysis of variance (side between subjects, time
// within): `splitdata` builds the candidate's rows, `repanova` and `cvrepanova_fast` the F
// statistics, for the three-trees and bootstrap growth routines and their exported family copies.
#include "kelvora/anova.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kelvora/export.h"
#include "kelvora/matrix.h"
#include "kelvora/sorting.h"
#include "kelvora/workarray.h"

namespace kelvora {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A subject id or time index rounded half away from zero, or 0 when it is NaN or does not round
// into 1..2^31-1 (the range that 32-bit subject numbers, `dfvec` and R's vectors can hold).
std::int64_t rounded_index(double v) {
  if (!(v >= 0.5 && v < 2147483647.5)) return 0;
  return std::llround(v);
}

// A side code rounded half away from zero, or -1 unless it rounds to 0 or 1.
int rounded_side(double v) {
  if (!(v > -0.5 && v < 1.5)) return -1;
  return static_cast<int>(std::llround(v));
}

void write_dfvec(int* dfvec, std::int64_t nsubj, std::int64_t maxtime) {
  const auto t1 = static_cast<int>(maxtime - 1);
  const auto n2 = static_cast<int>(nsubj - 2);
  dfvec[0] = 1;
  dfvec[1] = t1;
  dfvec[2] = t1;
  dfvec[3] = n2;
  // A 32-bit product: it wraps rather than being undefined when it does not fit.
  dfvec[4] = static_cast<int>(static_cast<std::int64_t>(t1) * n2);
}

// Sums, then means, and the matching row counts: per side (2), time (T), subject (N) and
// side-by-time cell (2T, the two sides of a time adjacent).
struct Cells {
  double* side_mean;
  double* time_mean;
  double* subj_mean;
  double* cell_mean;
  double* side_count;
  double* time_count;
  double* subj_count;
  double* cell_count;
};

void clear_cells(const Cells& a, std::int64_t nsubj, std::int64_t maxtime) {
  std::fill_n(a.side_mean, 2, 0.0);
  std::fill_n(a.side_count, 2, 0.0);
  if (maxtime >= 1) {
    std::fill_n(a.time_mean, maxtime, 0.0);
    std::fill_n(a.time_count, maxtime, 0.0);
    std::fill_n(a.cell_mean, 2 * maxtime, 0.0);
    std::fill_n(a.cell_count, 2 * maxtime, 0.0);
  }
  if (nsubj >= 1) {
    std::fill_n(a.subj_mean, nsubj, 0.0);
    std::fill_n(a.subj_count, nsubj, 0.0);
  }
}

// Cell index 2(t-1)+g of a row whose side g and time t have been checked.
std::int64_t cell_of(Mat<const double> sdm, std::int64_t i) {
  return 2 * (std::llround(sdm(i, 3)) - 1) + std::llround(sdm(i, 4));
}

// The analysis proper, on cleared cells and rows already checked: every side code rounds to 0
// or 1, every time index to 1..maxtime and every rowsubject lies in 1..nsubj; rowcell(i) gives
// the cell index of row i. Every sum of squares runs over the rows in row order, each row with
// its own side.
template <class RowCell>
void anova_sums(std::int64_t nrow, Mat<const double> sdm, const int* rowsubject, std::int64_t nsubj,
                std::int64_t maxtime, const Cells& a, const int* dfvec, double* fstat,
                RowCell rowcell) {
  double ysum = 0.0;
  for (std::int64_t i = 1; i <= nrow; ++i) ysum += sdm(i, 1);
  const double ybar = ysum / static_cast<double>(nrow);

  for (std::int64_t i = 1; i <= nrow; ++i) {
    const double y = sdm(i, 1);
    const std::int64_t cell = rowcell(i);
    const std::int64_t g = cell & 1;
    const std::int64_t t0 = cell >> 1;  // time index - 1
    const std::int64_t s = rowsubject[i - 1];
    a.side_mean[g] += y;
    a.side_count[g] += 1.0;
    a.time_mean[t0] += y;
    a.time_count[t0] += 1.0;
    a.subj_mean[s - 1] += y;
    a.subj_count[s - 1] += 1.0;
    a.cell_mean[cell] += y;
    a.cell_count[cell] += 1.0;
  }
  // Empty groups become 0/0 = NaN; no row refers to them, so they never reach a sum below.
  for (std::int64_t k = 0; k < 2; ++k) a.side_mean[k] /= a.side_count[k];
  for (std::int64_t k = 0; k < maxtime; ++k) a.time_mean[k] /= a.time_count[k];
  for (std::int64_t k = 0; k < nsubj; ++k) a.subj_mean[k] /= a.subj_count[k];
  for (std::int64_t k = 0; k < 2 * maxtime; ++k) a.cell_mean[k] /= a.cell_count[k];

  double ss_total = 0.0, ss_group = 0.0, ss_time = 0.0, ss_int = 0.0, ss_subj = 0.0;
  for (std::int64_t i = 1; i <= nrow; ++i) {
    const double y = sdm(i, 1);
    const std::int64_t cell = rowcell(i);
    const std::int64_t s = rowsubject[i - 1];
    const double side = a.side_mean[cell & 1];
    const double time = a.time_mean[cell >> 1];
    const double d_total = y - ybar;
    const double d_group = side - ybar;
    const double d_time = time - ybar;
    const double d_int = ((a.cell_mean[cell] - side) - time) + ybar;
    // Against the mean of the row's own side, so a subject on both sides counts on each.
    const double d_subj = a.subj_mean[s - 1] - side;
    ss_total += d_total * d_total;
    ss_group += d_group * d_group;
    ss_time += d_time * d_time;
    ss_int += d_int * d_int;
    ss_subj += d_subj * d_subj;
  }
  const double ss_err = ss_total - (((ss_time + ss_group) + ss_int) + ss_subj);
  fstat[0] = ss_group / (ss_subj / static_cast<double>(dfvec[3]));
  fstat[1] = (ss_int / static_cast<double>(dfvec[1])) / (ss_err / static_cast<double>(dfvec[4]));
}

}  // namespace

void splitdata(const int* splitrow, int nval, const double* data, int nrow, int covcol,
               double* splitdatamat, double* vals, bool scan_all) {
  // Without values, rows or a covariate column there is nothing that could be matched.
  if (nval < 1 || nrow < 1 || covcol < 1) return;
  const std::int64_t n = nrow;
  const auto in = mat(data, n);
  const auto out = mat(splitdatamat, n);

  WorkArray<double> scratch(n);
  std::memcpy(scratch.data(), in.col(covcol), static_cast<std::size_t>(n) * sizeof(double));
  // An nval that disagrees with the rows only limits how many values are listed and matched.
  const std::int64_t m = std::min<std::int64_t>(sort_distinct(scratch.data(), n), nval);
  std::memcpy(vals, scratch.data(), static_cast<std::size_t>(m) * sizeof(double));

  // Listed values are strictly ascending unless NaN disturbed the sort. When they are, a value
  // equals at most one entry, so both stop rules find the same one and a binary search does too;
  // otherwise the scan keeps the stop rule of the copy.
  bool ascending = true;
  for (std::int64_t j = 1; j < m && ascending; ++j) ascending = vals[j - 1] < vals[j];

  for (std::int64_t i = 1; i <= n; ++i) {
    const double x = in(i, covcol);
    std::int64_t hit = -1;
    if (ascending) {
      const std::int64_t j = std::lower_bound(vals, vals + m, x) - vals;
      if (j < m && vals[j] == x) hit = j;
    } else {
      for (std::int64_t j = 0; j < m; ++j) {
        if (vals[j] == x) {
          hit = j;
          if (!scan_all) break;
        }
      }
    }
    if (hit < 0) continue;  // NaN equals no value: the row keeps what it held
    out(i, 1) = in(i, 1);
    out(i, 2) = in(i, 2);
    out(i, 3) = in(i, 3);
    out(i, 4) = static_cast<double>(splitrow[hit]);
  }
}

void repanova(int nrow, const double* splitdatamat, double* fstat, int* dfvec) {
  const std::int64_t n = std::max(nrow, 0);
  const auto sdm = mat(splitdatamat, n);

  // A row with an unusable id, time or side refuses the whole candidate (NaN statistics, which
  // growth skips); T and N then come from the usable values alone.
  bool usable = n >= 1;
  std::int64_t maxtime = 0;
  WorkArray<std::int64_t> rowid(n);
  WorkArray<std::int64_t> rowcell(n);  // rounded once here, read by both passes
  WorkArray<std::int64_t> ids(n);
  std::int64_t nids = 0;
  bool ids_sorted = true;
  for (std::int64_t i = 1; i <= n; ++i) {
    const std::int64_t t = rounded_index(sdm(i, 3));
    const std::int64_t id = rounded_index(sdm(i, 2));
    const int g = rounded_side(sdm(i, 4));
    if (t > 0) maxtime = std::max(maxtime, t);
    if (t == 0 || id == 0 || g < 0) usable = false;
    rowid.at1(i) = id;
    rowcell.at1(i) = 2 * (t - 1) + g;
    if (id == 0) continue;
    if (nids > 0 && id < ids[nids - 1]) ids_sorted = false;
    ids[nids++] = id;
  }
  // Subjects are numbered 1, 2, ... in increasing id order by sorting the distinct ids, so ids
  // such as 20190001 cost nothing beyond the rows themselves.
  if (!ids_sorted) std::sort(ids.data(), ids.data() + nids);
  const std::int64_t nsubj = std::unique(ids.data(), ids.data() + nids) - ids.data();

  write_dfvec(dfvec, nsubj, maxtime);
  if (!usable) {
    fstat[0] = kNaN;
    fstat[1] = kNaN;
    return;
  }

  WorkArray<int> rowsubject(n);
  std::int64_t last_id = 0, last_subject = 0;
  for (std::int64_t i = 1; i <= n; ++i) {
    const std::int64_t id = rowid.at1(i);
    if (id != last_id) {  // a subject's rows are usually consecutive
      last_id = id;
      last_subject = std::lower_bound(ids.data(), ids.data() + nsubj, id) - ids.data() + 1;
    }
    rowsubject.at1(i) = static_cast<int>(last_subject);
  }

  WorkArray<double> work(2 * (2 + 3 * maxtime + nsubj));
  double* p = work.data();
  auto take = [&p](std::int64_t k) {
    double* q = p;
    p += k;
    return q;
  };
  Cells a{};
  a.side_mean = take(2);
  a.time_mean = take(maxtime);
  a.subj_mean = take(nsubj);
  a.cell_mean = take(2 * maxtime);
  a.side_count = take(2);
  a.time_count = take(maxtime);
  a.subj_count = take(nsubj);
  a.cell_count = take(2 * maxtime);
  clear_cells(a, nsubj, maxtime);
  anova_sums(n, sdm, rowsubject.data(), nsubj, maxtime, a, dfvec, fstat,
             [&rowcell](std::int64_t i) { return rowcell.at1(i); });
}

void cvrepanova_fast(int nrow, const double* splitdatamat, double* fstat, int* dfvec,
                     const int* subjnumber, int nsubjects, int maxtime, int* rowsubject,
                     double* sidemeans, double* timemeans, double* subjmeans, double* cellmeans,
                     double* sidecounts, double* timecounts, double* subjcounts,
                     double* cellcounts) {
  write_dfvec(dfvec, nsubjects, maxtime);
  const Cells a{sidemeans,  timemeans,  subjmeans,  cellmeans,
                sidecounts, timecounts, subjcounts, cellcounts};
  clear_cells(a, nsubjects, maxtime);

  const std::int64_t n = std::max(nrow, 0);
  const auto sdm = mat(splitdatamat, n);
  // Rows outside the caller's numbering or time range refuse the candidate, as in `repanova`;
  // such a row's subject number is written as 0.
  bool usable = n >= 1;
  for (std::int64_t i = 1; i <= n; ++i) {
    const std::int64_t id = rounded_index(sdm(i, 2));
    const std::int64_t t = rounded_index(sdm(i, 3));
    int s = id > 0 ? subjnumber[id - 1] : 0;
    if (s < 1 || s > nsubjects) s = 0;
    rowsubject[i - 1] = s;
    if (s == 0 || t == 0 || t > maxtime || rounded_side(sdm(i, 4)) < 0) usable = false;
  }
  if (!usable) {
    fstat[0] = kNaN;
    fstat[1] = kNaN;
    return;
  }
  anova_sums(n, sdm, rowsubject, nsubjects, maxtime, a, dfvec, fstat,
             [sdm](std::int64_t i) { return cell_of(sdm, i); });
}

}  // namespace kelvora

#define KELVORA_DEFINE(name, scan_all)                                                       \
  KELVORA_API void name(KELVORA_SPLITDATA_PARAMS) {                                          \
    kelvora::splitdata(splitrow, *nval, data, *nrow, *covcol, splitdatamat, vals, scan_all); \
  }
KELVORA_SPLITDATA_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE

#define KELVORA_DEFINE(name)                              \
  KELVORA_API void name(KELVORA_REPANOVA_PARAMS) {        \
    kelvora::repanova(*nrow, splitdatamat, fstat, dfvec); \
  }
KELVORA_REPANOVA_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE

KELVORA_API void cvrepanova_fast_(const int* nrow, const double* splitdatamat, double* fstat,
                                  int* dfvec, const int* subjnumber, const int* nsubjects,
                                  const int* maxtime, const void*, int* rowsubject,
                                  double* sidemeans, double* timemeans, double* subjmeans,
                                  double* cellmeans, double* sidecounts, double* timecounts,
                                  double* subjcounts, double* cellcounts) {
  kelvora::cvrepanova_fast(*nrow, splitdatamat, fstat, dfvec, subjnumber, *nsubjects, *maxtime,
                           rowsubject, sidemeans, timemeans, subjmeans, cellmeans, sidecounts,
                           timecounts, subjcounts, cellcounts);
}
