// Weakest-link pruning steps over a `nodemat`: census, weakest node, cut of a branch. Every
// pruning routine of the library repeats these; each family exports its own copies of them.
#include "kelvora/weakestlink.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "kelvora/export.h"
#include "kelvora/interrupt.h"
#include "kelvora/workarray.h"

namespace kelvora {

namespace {

int saturate(std::int64_t c) { return c > INT_MAX ? INT_MAX : static_cast<int>(c); }

// The cut shared by both node matrices: copy, then end every row through `cutnode` there,
// clearing in `splitstat` (when given) each node the row passed below it. Entries that are
// not node slots of this depth are copied or cleared but never used as an index.
// Every loop over rows or node slots here and below polls in blocks (kelvora/interrupt.h): a
// deep maxdepth makes each step of a pruning walk seconds long.
void cut_branch(const int* nodemat, int maxdepth, int n, int cutnode, int* prunednodemat,
                double* splitstat) {
  if (n < 1) return;
  const std::int64_t ld = n;
  move_in_blocks(prunednodemat, nodemat, ld * maxdepth);
  const std::int64_t nnodes = nnodes_of(maxdepth);
  if (cutnode < 1 || cutnode > nnodes) return;
  // A leaf slot (level maxdepth) has nothing below it: its rows keep their entries.
  const int level = node_level(cutnode);
  for_blocks(0, ld, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first; i < last; ++i) {
      if (prunednodemat[i + (level - 1) * ld] != cutnode) continue;
      for (int l = level + 1; l <= maxdepth; ++l) {
        int& e = prunednodemat[i + (l - 1) * ld];
        if (splitstat != nullptr && e > 0 && e <= nnodes) splitstat[e - 1] = 0.0;
        e = 0;
      }
    }
  });
}


}  // namespace

void terminalnodecount(const int* nodemat, int n, int maxdepth, int* ninternal, int* isinternal,
                       int* internalid, int* ntotal) {
  *ninternal = 0;
  *ntotal = 0;
  if (!depth_in_range(maxdepth)) return;
  const std::int64_t nnodes = nnodes_of(maxdepth);
  fill_in_blocks(isinternal, nnodes, 0);
  fill_in_blocks(internalid, nnodes, 0);
  WorkArray<unsigned char> terminal(nnodes);
  terminal.fill(0);
  std::int64_t ninner = 0, nterminal = 0;
  auto slot = [nnodes](std::int64_t v) { return v >= 1 && v <= nnodes; };
  auto mark_terminal = [&](std::int64_t v) {
    if (slot(v) && terminal.at1(v) == 0) {
      terminal.at1(v) = 1;
      ++nterminal;
    }
  };
  const std::int64_t ld = n > 0 ? n : 0;
  for_blocks(0, ld, [&](std::int64_t first, std::int64_t end) {
    for (std::int64_t i = first; i < end; ++i) {
      int cur = nodemat[i];
      for (int l = 1; l < maxdepth; ++l) {
        const int nxt = nodemat[i + l * ld];
        if (nxt == 0) {
          mark_terminal(cur);
          break;
        }
        if (slot(cur) && isinternal[cur - 1] == 0) {
          isinternal[cur - 1] = 1;
          internalid[cur - 1] = cur;
          ++ninner;
        }
        cur = nxt;
      }
    }
  });
  // Rows that reach the deepest level end there.
  for_blocks(0, ld, [&](std::int64_t first, std::int64_t end) {
    for (std::int64_t i = first; i < end; ++i) {
      const int last = nodemat[i + (maxdepth - 1) * ld];
      if (last > 0) mark_terminal(last);
    }
  });
  *ninternal = saturate(ninner);
  *ntotal = saturate(nterminal + ninner);
}

void weaknode(int maxdepth, const double* splitstat, const int* internalid, int* weakid,
              double* weakmean) {
  if (!depth_in_range(maxdepth)) return;
  const std::int64_t nnodes = nnodes_of(maxdepth);
  bool found = false;
  std::int64_t best = 0;
  double bestmean = 0.0;
  // The branch sum runs level by level from the node down, slots in order within a level; a
  // bottom-up accumulation would regroup the additions and change the rounding, so each node
  // walks its own branch (every slot is visited once per ancestor: nnodes x maxdepth at most).
  for_blocks(1, nnodes + 1, [&](std::int64_t kfirst, std::int64_t kend) {
    for (std::int64_t k = kfirst; k < kend; ++k) {
      const std::int64_t v = internalid[k - 1];
      if (v < 1 || v > nnodes) continue;
      double sum = splitstat[v - 1];
      std::int64_t count = 1;
      for (int j = 1; j <= maxdepth - 2; ++j) {
        const std::int64_t first = v << j;
        if (first > nnodes) break;
        const std::int64_t last = std::min(first + (std::int64_t{1} << j) - 1, nnodes);
        for_blocks(first, last + 1, [&](std::int64_t sfirst, std::int64_t send) {
          for (std::int64_t s = sfirst; s < send; ++s) {
            sum += splitstat[s - 1];
            if (splitstat[s - 1] > 0.0) ++count;
          }
        });
      }
      const double mean = sum / static_cast<double>(count);
      if (!found || mean < bestmean) {
        found = true;
        best = k;
        bestmean = mean;
      }
    }
  });
  if (found) {
    *weakid = static_cast<int>(best);
    *weakmean = bestmean;
  }
}

void pruntreemat(const int* nodemat, int maxdepth, int n, int cutnode, const double* splitstat,
                 double* prunedsplitstat, int* prunednodemat) {
  if (!depth_in_range(maxdepth)) return;
  const std::int64_t nnodes = nnodes_of(maxdepth);
  move_in_blocks(prunedsplitstat, splitstat, nnodes);
  if (cutnode >= 1 && cutnode <= nnodes) prunedsplitstat[cutnode - 1] = 0.0;
  cut_branch(nodemat, maxdepth, n, cutnode, prunednodemat, prunedsplitstat);
}

void pruntreemattest(const int* nodemat, int maxdepth, int m, int cutnode, int* prunednodemat) {
  if (!depth_in_range(maxdepth)) return;
  cut_branch(nodemat, maxdepth, m, cutnode, prunednodemat, nullptr);
}

}  // namespace kelvora

// Every pruning routine has its own copies of the census, the weakest node and the cut; the
// families flagged 1 also cut a second row set (test or reference rows), so they export
// <prefix>pruntreemattest_ as well. The marker `g` is for pruning at gamma, `best` for the fold
// best pruning; the pruning-sequence copies have none.
// clang-format off
#define KELVORA_WEAKLINK_FAMILIES(X) \
  X(g, 0)                           \
  X(threetreesg, 0)                 \
  X(threetreesbootg, 1)             \
  X(cvg, 1)                         \
  X(threetreesttcvg, 1)             \
  X(cv, 0)                          \
  X(threetreescv, 0)                \
  X(threetreesbootcv, 0)            \
  X(cvbest, 1)                      \
  X(threetreesttcvbest, 1)          \
  X(threetreesbootcvbest, 1)        \
  X(threetreesbootcvg, 1)
// clang-format on

#define KELVORA_SECONDSET_0(definition)
#define KELVORA_SECONDSET_1(definition) definition
#define KELVORA_DEFINE(prefix, secondset)                                                          \
  KELVORA_API void prefix##terminalnodecount_(const int* nodemat, const int* n,                    \
                                              const int* maxdepth, int* ninternal,                 \
                                              int* isinternal, int* internalid, int* ntotal) {     \
    kelvora::terminalnodecount(nodemat, *n, *maxdepth, ninternal, isinternal, internalid, ntotal); \
  }                                                                                                \
  KELVORA_API void prefix##weaknode_(const int* maxdepth, const int* /*ninternal*/,                \
                                     const int* /*isinternal*/, const double* splitstat,           \
                                     const int* internalid, int* weakid, double* weakmean) {       \
    kelvora::weaknode(*maxdepth, splitstat, internalid, weakid, weakmean);                         \
  }                                                                                                \
  KELVORA_API void prefix##pruntreemat_(const int* nodemat, const int* maxdepth, const int* n,     \
                                        const int* cutnode, const double* splitstat,               \
                                        double* prunedsplitstat, int* prunednodemat) {             \
    kelvora::pruntreemat(nodemat, *maxdepth, *n, *cutnode, splitstat, prunedsplitstat,             \
                         prunednodemat);                                                           \
  }                                                                                                \
  KELVORA_SECONDSET_##secondset(KELVORA_API void prefix##pruntreemattest_(                         \
      const int* nodemat, const int* maxdepth, const int* m, const int* cutnode,                   \
      int* prunednodemat) {                                                                        \
    kelvora::pruntreemattest(nodemat, *maxdepth, *m, *cutnode, prunednodemat);                     \
  })
KELVORA_WEAKLINK_FAMILIES(KELVORA_DEFINE)
#undef KELVORA_DEFINE
#undef KELVORA_SECONDSET_1
#undef KELVORA_SECONDSET_0
