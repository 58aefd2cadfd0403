// Tree triples for the three-trees method: the error list (smallest squared error of the
// averaged fits) and the diversity list (smallest largest pairwise adjusted Rand index), and the
// adjusted Rand index of two trees' subject partitions.
#include "kelvora/treechoice.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "kelvora/entry.h"
#include "kelvora/export.h"
#include "kelvora/interrupt.h"
#include "kelvora/matrix.h"
#include "kelvora/routines.h"
#include "kelvora/sorting.h"
#include "kelvora/workarray.h"

namespace kelvora {
namespace {

constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kNoAgreement = 2.0;  // above every index, so initial rows are replaced first

inline double pairs_of(double x) { return x > 1.0 ? (x - 1.0) * x * 0.5 : 0.0; }

// ---------------------------------------------------------------------------------------------
// Subject partitions and the adjusted Rand index

// One tree's partition of the subjects: every subject's label numbered 0..nlabels-1 in increasing
// label order. The index of two trees then needs no table over the labels themselves.
struct Partition {
  const std::int32_t* rank;  // number of every subject's label
  std::int64_t nlabels;
  double pairs;  // sum over the labels, in label order, of C2(subjects with the label)
};

class Partitions {
 public:
  Partitions(std::int64_t count, std::int64_t nsubj)
      : ns_(nsubj),
        rank_(count * nsubj),
        nlabels_(count),
        pairs_(count),
        values_(nsubj),
        start_(nsubj + 1),
        cursor_(nsubj + 1),
        order_(nsubj),
        cells_(2 * nsubj) {}

  // Partition of the subjects by labels(s*stride), s = 0..nsubj-1.
  void build(std::int64_t slot, const int* labels, std::int64_t stride) {
    std::int32_t* rank = rank_.data() + slot * ns_;
    std::int64_t lo = 0, hi = -1;
    for (std::int64_t s = 0; s < ns_; ++s) {
      const std::int64_t x = labels[s * stride];
      lo = s == 0 ? x : std::min(lo, x);
      hi = s == 0 ? x : std::max(hi, x);
    }
    std::int64_t L = 0;
    if (hi - lo < 2 * ns_) {
      // Labels within a span of twice the subjects (heap numbers of terminal nodes): a map over
      // the span numbers them.
      std::int32_t* map = cells_.data();
      std::fill(map, map + (hi - lo + 1), 0);
      for (std::int64_t s = 0; s < ns_; ++s) map[labels[s * stride] - lo] = 1;
      for (std::int64_t x = 0; x <= hi - lo; ++x) {
        if (map[x] != 0) map[x] = static_cast<std::int32_t>(L++);
      }
      for (std::int64_t s = 0; s < ns_; ++s) rank[s] = map[labels[s * stride] - lo];
    } else {
      // Otherwise the sorted distinct labels, searched.
      double* v = values_.data();
      for (std::int64_t s = 0; s < ns_; ++s) v[s] = static_cast<double>(labels[s * stride]);
      L = sort_distinct(v, ns_);
      for (std::int64_t s = 0; s < ns_; ++s) {
        // Labels are ints, so the double of a label finds itself among the distinct values.
        const double x = static_cast<double>(labels[s * stride]);
        rank[s] = static_cast<std::int32_t>(std::lower_bound(v, v + L, x) - v);
      }
    }
    const std::int32_t* start = group_starts(rank, L, start_.data());
    double pairs = 0.0;
    for (std::int64_t r = 0; r < L; ++r) {
      pairs += pairs_of(static_cast<double>(start[r + 1] - start[r]));
    }
    nlabels_[slot] = L;
    pairs_[slot] = pairs;
  }

  Partition get(std::int64_t slot) const {
    return {rank_.data() + slot * ns_, nlabels_[slot], pairs_[slot]};
  }

  // Adjusted Rand index of the partitions in two slots, a's labels as the table's rows.
  double index(std::int64_t slot_a, std::int64_t slot_b) {
    const Partition a = get(slot_a), b = get(slot_b);
    double index = 0.0;
    std::int64_t cells = 0;
    const auto add_cell = [&](std::int64_t count) {
      index += pairs_of(static_cast<double>(count));
      ++cells;
    };
    if (a.nlabels * b.nlabels <= 2 * ns_) {
      // A table no larger than twice the subjects (trees have few terminal nodes): count, then
      // walk it (a outer, b inner).
      std::int32_t* tab = cells_.data();
      std::fill(tab, tab + a.nlabels * b.nlabels, 0);
      for (std::int64_t s = 0; s < ns_; ++s) ++tab[a.rank[s] * b.nlabels + b.rank[s]];
      for (std::int64_t c = 0; c < a.nlabels * b.nlabels; ++c) {
        if (tab[c] > 0) add_cell(tab[c]);
      }
    } else {
      // The subjects sorted by their number under b, then dealt into a's groups: every group of
      // a lists its subjects' numbers under b in increasing order, so the nonzero cells come out
      // in the order of the table walk as runs of equal numbers.
      const std::int32_t* bstart = group_starts(b.rank, b.nlabels, start_.data());
      std::int32_t* cur = cursor_.data();
      std::copy(bstart, bstart + b.nlabels, cur);
      std::int32_t* order = order_.data();
      for (std::int64_t s = 0; s < ns_; ++s) order[cur[b.rank[s]]++] = static_cast<std::int32_t>(s);
      const std::int32_t* astart = group_starts(a.rank, a.nlabels, start_.data());
      std::copy(astart, astart + a.nlabels, cur);
      std::int32_t* bnum = cells_.data();
      for (std::int64_t p = 0; p < ns_; ++p) {
        const std::int32_t s = order[p];
        bnum[cur[a.rank[s]]++] = b.rank[s];
      }
      for (std::int64_t r = 0; r < a.nlabels; ++r) {
        for (std::int64_t p = astart[r], end = astart[r + 1]; p < end;) {
          std::int64_t q = p + 1;
          while (q < end && bnum[q] == bnum[p]) ++q;
          add_cell(q - p);
          p = q;
        }
      }
    }
    const double expected =
        a.pairs * b.pairs / (static_cast<double>(ns_ - 1) * static_cast<double>(ns_) * 0.5);
    const double maximum = (b.pairs + a.pairs) * 0.5;
    if (std::fabs(maximum - expected) < 1e-15) {
      if (std::fabs(index - expected) > 1e-15) return 0.0;
      // Every row and every column of the table holds one nonzero cell: the partitions coincide.
      return cells == a.nlabels && cells == b.nlabels ? 1.0 : 0.0;
    }
    return (index - expected) / (maximum - expected);
  }

 private:
  // Where each number's subjects begin in a listing by number (L+1 entries written to `start`).
  std::int32_t* group_starts(const std::int32_t* rank, std::int64_t L, std::int32_t* start) const {
    std::fill(start, start + L + 1, 0);
    for (std::int64_t s = 0; s < ns_; ++s) ++start[rank[s] + 1];
    for (std::int64_t r = 1; r <= L; ++r) start[r] += start[r - 1];
    return start;
  }

  std::int64_t ns_;
  WorkArray<std::int32_t> rank_;
  WorkArray<std::int64_t> nlabels_;
  WorkArray<double> pairs_;
  WorkArray<double> values_;
  WorkArray<std::int32_t> start_, cursor_, order_;
  WorkArray<std::int32_t> cells_;  // the small table, or the subjects dealt into a's groups
};

// ---------------------------------------------------------------------------------------------
// The two lists

// The first row holding the largest key, kept by a tournament over the rows so that replacing a
// row costs log(rows) and not a scan of the list.
class WorstRow {
 public:
  WorstRow(std::int64_t rows, double initial)
      : leaves_(static_cast<std::int64_t>(std::bit_ceil(static_cast<std::uint64_t>(rows)))),
        key_(leaves_),
        win_(2 * leaves_) {
    for (std::int64_t r = 0; r < leaves_; ++r) {
      key_[r] = r < rows ? initial : -std::numeric_limits<double>::infinity();
      win_[leaves_ + r] = static_cast<std::int32_t>(r);
    }
    for (std::int64_t p = leaves_ - 1; p >= 1; --p) win_[p] = better(win_[2 * p], win_[2 * p + 1]);
  }
  std::int64_t row() const { return win_[1]; }
  double key() const { return key_[win_[1]]; }
  void set(std::int64_t row, double key) {
    key_[row] = key;
    for (std::int64_t p = (leaves_ + row) / 2; p >= 1; p /= 2) {
      win_[p] = better(win_[2 * p], win_[2 * p + 1]);
    }
  }

 private:
  // Keys are never NaN: only values below a key enter, and the indices are never NaN.
  std::int32_t better(std::int32_t a, std::int32_t b) const {
    return key_[a] > key_[b] || (key_[a] == key_[b] && a < b) ? a : b;
  }
  std::int64_t leaves_;
  WorkArray<double> key_;
  WorkArray<std::int32_t> win_;
};

// Initial rows: error rows (largest double, 0, 0, 0, 0), diversity rows (largest double, 0, 2, 2,
// 2), triple numbers 0; all arrays column-major with F rows.
void initial_rows(std::int64_t F, int* tripleidx, double* errlist, double* divlist) {
  for (std::int64_t j = 0; j < 6 * F; ++j) tripleidx[j] = 0;
  for (std::int64_t r = 0; r < F; ++r) {
    errlist[r] = kLargest;
    divlist[r] = kLargest;
    for (int c = 1; c < 5; ++c) {
      errlist[r + c * F] = 0.0;
      divlist[r + c * F] = c == 1 ? 0.0 : kNoAgreement;
    }
  }
}

struct Triple {
  std::int64_t i, m, k;  // tree numbers, 1-based, i < m < k
  double a, b, c;        // indices of (i, m), (i, k), (m, k)
};

// The private copies of both lists; written to the caller's arrays at the end.
class Lists {
 public:
  explicit Lists(std::int64_t F)
      : F_(F),
        idx_(6 * F),
        err_(5 * F),
        div_(5 * F),
        err_worst_(F, kLargest),
        div_worst_(F, kNoAgreement) {
    initial_rows(F, idx_.data(), err_.data(), div_.data());
  }
  std::int64_t rows() const { return F_; }
  double worst_error() const { return err_worst_.key(); }
  double worst_agreement() const { return div_worst_.key(); }
  void replace_error_row(const Triple& t, double err) {
    const std::int64_t r = err_worst_.row();
    write(r, 0, err_.data(), t, err);
    err_worst_.set(r, err);
  }
  void replace_diversity_row(const Triple& t, double err, double agreement) {
    const std::int64_t r = div_worst_.row();
    write(r, 3, div_.data(), t, err);
    div_worst_.set(r, agreement);
  }
  void copy_out(int* tripleidx, double* errlist, double* divlist) const {
    std::memcpy(tripleidx, idx_.data(), static_cast<std::size_t>(6 * F_) * sizeof(int));
    std::memcpy(errlist, err_.data(), static_cast<std::size_t>(5 * F_) * sizeof(double));
    std::memcpy(divlist, div_.data(), static_cast<std::size_t>(5 * F_) * sizeof(double));
  }

 private:
  void write(std::int64_t r, int idxcol, double* list, const Triple& t, double err) {
    const double row[5] = {err, 0.0, t.a, t.b, t.c};
    for (int c = 0; c < 5; ++c) list[r + c * F_] = row[c];
    idx_[r + idxcol * F_] = static_cast<int>(t.i);
    idx_[r + (idxcol + 1) * F_] = static_cast<int>(t.m);
    idx_[r + (idxcol + 2) * F_] = static_cast<int>(t.k);
  }

  std::int64_t F_;
  WorkArray<int> idx_;
  WorkArray<double> err_, div_;
  WorstRow err_worst_, div_worst_;
};

// ---------------------------------------------------------------------------------------------
// Squared errors of the averaged fits

// The error of triple (i, m, k), summed in row order exactly as the averaged fit defines it;
// `pairsum` holds fit_i + fit_m of every row.
double triple_error(const double* pairsum, const double* fitk, const double* y, std::int64_t n,
                    std::int64_t nsubj) {
  double sse = 0.0;
  for (std::int64_t r = 0; r < n; ++r) {
    const double average = (pairsum[r] + fitk[r]) / 3.0;
    const double d = y[r] - average;
    sse += d * d;
  }
  return sse / static_cast<double>(nsubj);
}

// Sum of a[r]*b[r] in eight interleaved partial sums. Only the screen below uses it: its error
// bound holds for any order of summation.
double dot(const double* a, const double* b, std::int64_t len) {
  double acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::int64_t r = 0;
  for (; r + 8 <= len; r += 8) {
    for (int j = 0; j < 8; ++j) acc[j] += a[r + j] * b[r + j];
  }
  double s = 0.0;
  for (; r < len; ++r) s += a[r] * b[r];
  for (double x : acc) s += x;
  return s;
}

// A lower bound, proven for every input, on the row-order sum of squared errors of a triple,
// from the Gram matrix of the trees' residuals y - fit and the squared norms of their fits, so
// that most triples need no pass over the rows.
//
// With D = y - (fit_i + fit_m + fit_k)/3 in exact arithmetic and R_e the rounded residuals,
// 3D = R_i + R_m + R_k up to u(|R_i| + |R_m| + |R_k|) per row (u = 2^-53), so by the triangle
// inequality |3D| >= |V| - u sqrt(3 T), where |V|^2 = Hii + Hmm + Hkk + 2(Him + Hik + Hmk) and
// T = Hii + Hmm + Hkk; the Gram entries carry at most (n + 9) u of their Cauchy-Schwarz bounds,
// 3 (n + 9) u T in all. The rounded average differs from the exact one by about u P per row
// (P = |fit_i| + |fit_m| + |fit_k|, |P| <= sqrt(3 (Qi + Qm + Qk))), so the rounded residual d
// satisfies |d| >= (1 - u)|D| - 1.0002 u |P|, and the rounded sum of the rounded squares is at
// least (1 - n u)(1 - u)|d|^2. Every relative factor is covered by g = 8 (n + 16) u, every
// absolute one (underflow) by the tiny constants; the constants keep a margin of two and more.
class ErrorScreen {
 public:
  // Residual Gram matrix and fit norms of the trees listed in `trees` (tree numbers, 1-based).
  ErrorScreen(const Mat<const double>& fit, const double* y, std::int64_t n,
              const std::int64_t* trees, std::int64_t count)
      : count_(count),
        g_(8.0 * (static_cast<double>(n) + 16.0) * kU),
        H_(count * count),
        Q_(count) {
    H_.fill(0.0);
    Q_.fill(0.0);
    // Rows in chunks whose residuals of all trees stay in cache while every pair is summed.
    constexpr std::int64_t kChunk = 512;
    WorkArray<double> res(kChunk * count);
    for (std::int64_t r0 = 0; r0 < n; r0 += kChunk) {
      const std::int64_t len = std::min(kChunk, n - r0);
      for (std::int64_t a = 0; a < count; ++a) {
        const double* f = fit.col(trees[a]) + r0;
        double* ra = res.data() + a * kChunk;
        for (std::int64_t r = 0; r < len; ++r) ra[r] = y[r0 + r] - f[r];
        Q_[a] += dot(f, f, len);
      }
      for (std::int64_t a = 0; a < count; ++a) {
        for (std::int64_t b = a; b < count; ++b) {
          H_[a + b * count] += dot(res.data() + a * kChunk, res.data() + b * kChunk, len);
        }
      }
      poll_interrupt();
    }
  }

  // Lower bound on the sum of squared errors of the trees at positions a < b < c of the list.
  double sse_floor(std::int64_t a, std::int64_t b, std::int64_t c) const {
    const double hii = h(a, a), hmm = h(b, b), hkk = h(c, c);
    const double him = h(a, b), hik = h(a, c), hmk = h(b, c);
    const double t = (hii + hmm) + hkk;
    const double v2 = ((t + 2.0 * him) + 2.0 * hik) + 2.0 * hmk;
    const double v2low = v2 - 4.0 * g_ * t - 0x1p-960;
    if (!(v2low > 0.0)) return 0.0;  // also NaN from non-finite fits
    const double vlow = std::sqrt(v2low) * (1.0 - g_);
    const double dlow = (vlow - 2.0 * kU * std::sqrt(3.0 * t * (1.0 + g_))) / 3.0 * (1.0 - g_);
    const double pnorm = std::sqrt(3.0 * ((Q_[a] + Q_[b]) + Q_[c]) * (1.0 + g_));
    const double low = dlow * (1.0 - g_) - 2.0 * kU * pnorm - 0x1p-500;
    if (!(low > 0x1p-400)) return 0.0;
    const double floor = low * low * (1.0 - g_);
    return std::isfinite(floor) ? floor : 0.0;
  }

 private:
  static constexpr double kU = 0x1p-53;
  double h(std::int64_t a, std::int64_t b) const { return H_[a + b * count_]; }

  std::int64_t count_;
  double g_;
  WorkArray<double> H_, Q_;
};

bool all_finite(const double* x, std::int64_t n) {
  for (std::int64_t r = 0; r < n; ++r) {
    if (!std::isfinite(x[r])) return false;
  }
  return true;
}

// The triple loop over the flagged trees (tree numbers `trees`, ascending), arimat as computed.
void fill_lists(const Mat<const double>& fit, const double* y, std::int64_t n, std::int64_t nsubj,
                const std::int64_t* trees, std::int64_t count, const Mat<const double>& arimat,
                ErrorScreening screening, Lists& lists) {
  // A non-finite fit or response makes every error it enters infinite or NaN, and with no
  // subject the error is sse / 0: such triples can never enter the error list.
  WorkArray<unsigned char> finite(count);
  const bool y_finite = all_finite(y, n);
  for (std::int64_t a = 0; a < count; ++a) finite[a] = all_finite(fit.col(trees[a]), n);
  const bool errors_can_enter = y_finite && nsubj >= 1;

  // The Gram matrix costs about count^2/2 cheap passes over the rows, a sixteenth of as many
  // exact errors; it pays once the triples clearly outnumber the list rows.
  const double ncount = static_cast<double>(count);
  const double ntriples = ncount * (ncount - 1.0) * (ncount - 2.0) / 6.0;
  const bool screen =
      errors_can_enter &&
      (screening == ErrorScreening::always ||
       (screening == ErrorScreening::automatic &&
        ntriples > 2.0 * static_cast<double>(lists.rows()) + ncount * ncount / 8.0));
  const ErrorScreen bounds(fit, y, screen ? n : 0, trees, screen ? count : 0);

  WorkArray<double> pairsum(n);
  std::int64_t summed_a = -1, summed_b = -1;
  const double ns = static_cast<double>(nsubj);
  for (std::int64_t pa = 0; pa + 2 < count; ++pa) {
    for (std::int64_t pb = pa + 1; pb + 1 < count; ++pb) {
      for (std::int64_t pc = pb + 1; pc < count; ++pc) {
        poll_interrupt();  // a triple costs up to a pass over the rows
        const Triple t{trees[pa],
                       trees[pb],
                       trees[pc],
                       arimat(trees[pa], trees[pb]),
                       arimat(trees[pa], trees[pc]),
                       arimat(trees[pb], trees[pc])};
        const double agreement = std::max(std::max(t.a, t.b), t.c);
        const bool diverse = lists.worst_agreement() > agreement;
        bool may_enter = errors_can_enter && finite[pa] && finite[pb] && finite[pc];
        if (may_enter && screen && !diverse) {
          // err >= worst follows from sse >= worst * nsubj, rounded up here.
          const double bar = lists.worst_error() * ns * (1.0 + 0x1p-50);
          if (std::isfinite(bar) && bounds.sse_floor(pa, pb, pc) >= bar) may_enter = false;
        }
        if (!may_enter && !diverse) continue;
        if (summed_a != pa || summed_b != pb) {
          const double* fi = fit.col(t.i);
          const double* fm = fit.col(t.m);
          for (std::int64_t r = 0; r < n; ++r) pairsum[r] = fi[r] + fm[r];
          summed_a = pa;
          summed_b = pb;
        }
        const double err = triple_error(pairsum.data(), fit.col(t.k), y, n, nsubj);
        if (may_enter && lists.worst_error() > err) lists.replace_error_row(t, err);
        if (diverse) lists.replace_diversity_row(t, err, agreement);
      }
    }
  }
}

}  // namespace

bool adjusted_rand_index(std::int64_t nsubj, std::int64_t ntime, const int* labelsa,
                         const int* labelsb, std::int64_t n, double* ari) {
  if (ntime < 1) return false;
  // Subjects past the rows have no first row to read.
  const std::int64_t present = n >= 1 ? (n - 1) / ntime + 1 : 0;
  const std::int64_t ns = std::clamp<std::int64_t>(nsubj, 0, present);
  Partitions parts(2, ns);
  parts.build(0, labelsa, ntime);
  parts.build(1, labelsb, ntime);
  *ari = parts.index(0, 1);
  return true;
}

void choose_tree_triples(const double* fitmat, const int* termmat, std::int64_t n, std::int64_t E,
                         std::int64_t ntime, const double* y, std::int64_t F, int* tripleidx,
                         double* errlist, double* divlist, ErrorScreening screening) {
  // No list rows to write, or no subject blocks (ntime 0 would divide by zero).
  if (F < 1 || ntime < 1) return;
  if (E < 3 || n <= 1) {
    initial_rows(F, tripleidx, errlist, divlist);
    return;
  }
  const std::int64_t nsubj = n / ntime;
  const Mat<const double> fit{fitmat, n};
  const Mat<const int> term{termmat, n};

  // Trees with a single terminal node never enter a triple.
  WorkArray<int> treeflag(E);
  std::int64_t count = 0;
  for (std::int64_t e = 1; e <= E; ++e) {
    const int* col = term.col(e);
    treeflag.at1(e) = 0;
    for (std::int64_t r = 1; r < n; ++r) {
      if (col[r] != col[0]) {
        treeflag.at1(e) = 1;
        ++count;
        break;
      }
    }
  }
  WorkArray<std::int64_t> trees(count);
  for (std::int64_t e = 1, a = 0; e <= E; ++e) {
    if (treeflag.at1(e) != 0) trees[a++] = e;
  }

  WorkArray<double> arimat(E * E);
  arimat.fill(0.0);
  const Mat<double> ari{arimat.data(), E};
  Lists lists(F);
  if (count >= 3) {
    {
      // Each tree's partition once, then every pair's index once.
      Partitions parts(count, nsubj);
      for (std::int64_t a = 0; a < count; ++a) parts.build(a, term.col(trees[a]), ntime);
      for (std::int64_t a = 0; a < count; ++a) {
        for (std::int64_t b = a + 1; b < count; ++b) {
          poll_interrupt();
          const double v = parts.index(a, b);
          ari(trees[a], trees[b]) = std::isnan(v) ? 0.0 : v;
        }
      }
    }
    fill_lists(fit, y, n, nsubj, trees.data(), count, Mat<const double>{arimat.data(), E},
               screening, lists);
  }
  lists.copy_out(tripleidx, errlist, divlist);
}

}  // namespace kelvora

KELVORA_API void threetreesrandindex_(const int* nsubj, const int* ntime, const int* labelsa,
                                      const int* labelsb, const int* n, double* ari) {
  kelvora::adjusted_rand_index(*nsubj, *ntime, labelsa, labelsb, *n, ari);
}

KELVORA_API void threetreestreechoice_(const double* fitmat, const int* termmat, const int* n,
                                       const int* E, const int* ntime, const double* y, const void*,
                                       const int* F, int* tripleidx, double* errlist,
                                       double* divlist) {
  kelvora::registered_routine([&] {
    kelvora::choose_tree_triples(fitmat, termmat, *n, *E, *ntime, y, *F, tripleidx, errlist,
                                 divlist);
  });
}
