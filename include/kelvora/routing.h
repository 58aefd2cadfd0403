// Moving a grown tree's rows from one level to the next: the router that writes the child of
// every row of a freshly split node into a `nodemat`, and the copy of one node's rows out of a
// data set. The growth engines call these directly; the exported family copies wrap them.
#pragma once

#include <cstdint>

namespace kelvora {

// Distance below which a row's value matches an entry of a `routetable` (strict).
inline constexpr double kRouteTolerance = 1e-10;

// A column or level bound for callers that pass none: the exported routers do not read their
// `ncol` (nor, in place, their `maxdepth`) argument, so they route whatever the caller sized.
inline constexpr int kUnbounded = 2147483647;

// How the router finds the table entries that a value matches: `automatic` uses binary search
// when `vals` is ascending and a scan otherwise; `scan` always scans (same result, for tests).
enum class RouteSearch { automatic, scan };

// Routes the rows whose `nodemat_in` entry at `level`-1 is `node`/2 through the `routetable`
// (`vals`, `splitrow`), writing `node` (side 0) or `node`+1 (side 1) into column `level` of
// `nodemat_out` (may equal `nodemat_in`) and counting every match per side in `cnt0`/`cnt1`.
// `ncol` and `maxdepth` only bound `covcol` and `level`; out of range, nothing is routed.
void route_rows(const double* data, int n, int ncol, int maxdepth, const double* vals,
                const int* splitrow, int nval, int covcol, int node, int level,
                const int* nodemat_in, int* nodemat_out, int* cnt0, int* cnt1,
                RouteSearch search = RouteSearch::automatic);

// route_rows in place over the listed rows (0-based) of an n-row data set only: the rows of the
// split node, so that a split costs its own rows, not all n.
void route_listed_rows(const double* data, std::int64_t n, const std::int32_t* rows,
                       std::int64_t nrows, int maxdepth, const double* vals, const int* splitrow,
                       int nval, int covcol, int ncol, int node, int level, int* nodemat,
                       int* cnt0, int* cnt1);

// Copies the `n` x `maxdepth` matrix `nodemat_in` into `nodemat_out` (nothing when n < 1).
void copy_nodemat(const int* nodemat_in, int n, int maxdepth, int* nodemat_out);

// The copy-then-write router: copy_nodemat, then route_rows from `nodemat_in` into `nodemat_out`.
void route_rows_copy(const double* data, int n, int ncol, int maxdepth, const double* vals,
                     const int* splitrow, int nval, int covcol, int node, int level,
                     const int* nodemat_in, int* nodemat_out, int* cnt0, int* cnt1);

// Copies, in data order, the rows i with `nodemat`(i, `level`) = `node` into rows 1, 2, ... of
// the `m` x `ncol` matrix `noderows`, at most `m` of them; nothing else is written.
void node_rows(const double* data, int n, int ncol, int node, int level, const int* nodemat, int m,
               double* noderows);

}  // namespace kelvora
