// The router that the growth engines use to send the rows of a split node to its children, in
// the in-place and the copy-then-write forms, with the exported copies of both forms.
#include "kelvora/routing.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kelvora/export.h"

namespace kelvora {

namespace {

// NaN entries make a table unsorted, so that they take the scan, which never matches them.
bool ascending(const double* vals, int nval) {
  for (int j = 1; j < nval; ++j)
    if (!(vals[j - 1] <= vals[j])) return false;
  return true;
}

int saturate(std::int64_t c) { return c > INT_MAX ? INT_MAX : static_cast<int>(c); }

}  // namespace

namespace {

// The router proper over the rows that `each_row` hands to its callback (0-based), which are
// only ever rows whose entry above is the parent.
template <class EachRow>
void route_impl(const double* data, std::int64_t ld, int ncol, int maxdepth, const double* vals,
                const int* splitrow, int nval, int covcol, int node, int level,
                const int* nodemat_in, int* nodemat_out, int* cnt0, int* cnt1, RouteSearch search,
                EachRow each_row) {
  *cnt0 = 0;
  *cnt1 = 0;
  // node + 1 must still be a node number; the other bounds keep every access inside the arrays.
  if (ld < 1 || nval < 1 || level < 2 || level > maxdepth || covcol < 1 || covcol > ncol ||
      node == INT_MAX)
    return;
  const int parent = node / 2;
  const int* above = nodemat_in + (level - 2) * ld;
  int* below = nodemat_out + (level - 1) * ld;
  const double* x = data + (covcol - 1) * ld;
  const bool sorted = search == RouteSearch::automatic && ascending(vals, nval);

  std::int64_t c0 = 0, c1 = 0;
  // Every match is applied in entry order, so a row matching two entries ends at the later one.
  auto apply = [&](std::int64_t i, int j) {
    if (splitrow[j] == 0) {
      below[i] = node;
      ++c0;
    } else if (splitrow[j] == 1) {
      below[i] = node + 1;
      ++c1;
    }
  };
  each_row([&](std::int64_t i) {
    if (above[i] != parent) return;
    const double xi = x[i];
    if (sorted) {
      // x - vals(j) never increases along an ascending table, so the entries within the
      // tolerance form one run: the first entry not too far below x, then on while it matches.
      // A non-finite x matches no entry (its differences are infinite or NaN).
      if (!std::isfinite(xi)) return;
      const double* first = std::partition_point(
          vals, vals + nval, [xi](double v) { return xi - v >= kRouteTolerance; });
      for (int j = static_cast<int>(first - vals); j < nval && xi - vals[j] > -kRouteTolerance; ++j)
        apply(i, j);
    } else {
      for (int j = 0; j < nval; ++j)
        if (std::fabs(xi - vals[j]) < kRouteTolerance) apply(i, j);
    }
  });
  *cnt0 = saturate(c0);
  *cnt1 = saturate(c1);
}

}  // namespace

void route_rows(const double* data, int n, int ncol, int maxdepth, const double* vals,
                const int* splitrow, int nval, int covcol, int node, int level,
                const int* nodemat_in, int* nodemat_out, int* cnt0, int* cnt1, RouteSearch search) {
  route_impl(data, n, ncol, maxdepth, vals, splitrow, nval, covcol, node, level, nodemat_in,
             nodemat_out, cnt0, cnt1, search, [n](auto&& f) {
               for (std::int64_t i = 0; i < n; ++i) f(i);
             });
}

void route_listed_rows(const double* data, std::int64_t n, const std::int32_t* rows,
                       std::int64_t nrows, int maxdepth, const double* vals, const int* splitrow,
                       int nval, int covcol, int ncol, int node, int level, int* nodemat,
                       int* cnt0, int* cnt1) {
  route_impl(data, n, ncol, maxdepth, vals, splitrow, nval, covcol, node, level, nodemat, nodemat,
             cnt0, cnt1, RouteSearch::automatic, [rows, nrows](auto&& f) {
               for (std::int64_t p = 0; p < nrows; ++p) f(rows[p]);
             });
}

void copy_nodemat(const int* nodemat_in, int n, int maxdepth, int* nodemat_out) {
  if (n < 1 || maxdepth < 1) return;
  std::memmove(nodemat_out, nodemat_in,
               static_cast<std::size_t>(n) * static_cast<std::size_t>(maxdepth) * sizeof(int));
}

void route_rows_copy(const double* data, int n, int ncol, int maxdepth, const double* vals,
                     const int* splitrow, int nval, int covcol, int node, int level,
                     const int* nodemat_in, int* nodemat_out, int* cnt0, int* cnt1) {
  copy_nodemat(nodemat_in, n, maxdepth, nodemat_out);
  route_rows(data, n, ncol, maxdepth, vals, splitrow, nval, covcol, node, level, nodemat_in,
             nodemat_out, cnt0, cnt1);
}

}  // namespace kelvora

// The in-place copies (13 arguments): the table names the columns of `data` and of `nodemat`
// only to bound `covcol` and `level`.
#define KELVORA_NODENUMBER_NAMES(X) X(nodenumber_) X(cvnodenumber_)
#define KELVORA_DEFINE(name)                                                                       \
  KELVORA_API void name(const double* data, const int*, const int* n, const int*,                 \
                        const double* vals, const int* splitrow, const int* nval,                  \
                        const int* covcol, const int* node, const int* level, int* nodemat,        \
                        int* cnt0, int* cnt1) {                                                    \
    kelvora::route_rows(data, *n, kelvora::kUnbounded, kelvora::kUnbounded, vals, splitrow, *nval, \
                        *covcol, *node, *level, nodemat, nodemat, cnt0, cnt1);                     \
  }
KELVORA_NODENUMBER_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE

// The copy-then-write copies (14 arguments).
// clang-format off
#define KELVORA_NODENUMBER_COPY_NAMES(X) \
  X(threetreesnodenumber_)               \
  X(threetreesttcvnodenumber_)           \
  X(threetreesbootcvnodenumber_)         \
  X(threetreesbootnodenumber_)
// clang-format on
#define KELVORA_DEFINE(name)                                                                    \
  KELVORA_API void name(const double* data, const int* maxdepth, const int* n, const int*,      \
                        const double* vals, const int* splitrow, const int* nval,               \
                        const int* covcol, const int* node, const int* level,                   \
                        const int* nodematin, int* nodematout, int* cnt0, int* cnt1) {          \
    kelvora::route_rows_copy(data, *n, kelvora::kUnbounded, *maxdepth, vals, splitrow, *nval,   \
                             *covcol, *node, *level, nodematin, nodematout, cnt0, cnt1);        \
  }
KELVORA_NODENUMBER_COPY_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE
