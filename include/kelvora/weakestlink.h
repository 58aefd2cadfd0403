// The steps of weakest-link pruning over a `nodemat` in heap numbering: the census of internal
// and terminal nodes, the search for the internal node with the smallest `branchmean`, and the
// cut of one node's branch from a tree (with its `splitstat`) or from a second row set.
#pragma once

#include <cstdint>

#include "kelvora/heap.h"

namespace kelvora {

// Census of `nodemat` (n x maxdepth): internal flags and ids per node slot, their number, and
// the number of terminal plus internal nodes.
void terminalnodecount(const int* nodemat, int n, int maxdepth, int* ninternal, int* isinternal,
                       int* internalid, int* ntotal);

// The internal node (from `internalid`) with the smallest `branchmean`, the smaller node on ties;
// `weakid` and `weakmean` stay untouched when there is none.
void weaknode(int maxdepth, const double* splitstat, const int* internalid, int* weakid,
              double* weakmean);

// Removes the branch below `cutnode` from `nodemat` into `prunednodemat`, and writes `splitstat`
// with the entries of `cutnode` and of every removed node cleared into `prunedsplitstat`.
void pruntreemat(const int* nodemat, int maxdepth, int n, int cutnode, const double* splitstat,
                 double* prunedsplitstat, int* prunednodemat);

// The same cut in the `m` x `maxdepth` node matrix of a second row set, which has no `splitstat`.
void pruntreemattest(const int* nodemat, int maxdepth, int m, int cutnode, int* prunednodemat);

}  // namespace kelvora
