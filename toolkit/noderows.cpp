// The copy of one node's rows out of a data set, used by growth to search a node and by the
// host to fetch a node's rows; the exported 9- and 8-argument copies wrap one body.
#include <cstdint>

#include "kelvora/entry.h"
#include "kelvora/export.h"
#include "kelvora/routines.h"
#include "kelvora/routing.h"

namespace kelvora {

void node_rows(const double* data, int n, int ncol, int node, int level, const int* nodemat, int m,
               double* noderows) {
  if (n < 1 || ncol < 1 || level < 1 || m < 1) return;
  const std::int64_t ld = n;
  const int* at = nodemat + (level - 1) * ld;
  std::int64_t k = 0;
  for (std::int64_t i = 0; i < ld; ++i) {
    if (at[i] != node) continue;
    for (std::int64_t c = 0; c < ncol; ++c) noderows[k + c * m] = data[i + c * ld];
    // A count `m` smaller than the node's rows must not let the copy run past `noderows`.
    if (++k == m) return;
  }
}

}  // namespace kelvora

// 9 arguments: argument 6 is accepted and never read.
#define KELVORA_NODEDATA9_NAMES(X) X(nodedatanumber_) X(cvnodedata_) X(nodedata_)
#define KELVORA_DEFINE(name)                                                                      \
  KELVORA_API void name(const double* data, const int* n, const int* ncol, const int* node,       \
                        const int* level, const int* /*spare*/, const int* nodemat, const int* m, \
                        double* noderows) {                                                       \
    kelvora::exported_routine<kelvora::registration::is_registered(#name)>(                       \
        [&] { kelvora::node_rows(data, *n, *ncol, *node, *level, nodemat, *m, noderows); });      \
  }
KELVORA_NODEDATA9_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE

// clang-format off
#define KELVORA_NODEDATA8_NAMES(X) \
  X(threetreesnodedatanumber_)     \
  X(threetreesttcvnodedata_)       \
  X(threetreesbootcvnodedata_)     \
  X(threetreesbootnodedata_)       \
  X(threetreesnodedata_)
// clang-format on
#define KELVORA_DEFINE(name)                                                                    \
  KELVORA_API void name(const double* data, const int* n, const int* ncol, const int* node,     \
                        const int* level, const int* nodemat, const int* m, double* noderows) { \
    kelvora::exported_routine<kelvora::registration::is_registered(#name)>(                     \
        [&] { kelvora::node_rows(data, *n, *ncol, *node, *level, nodemat, *m, noderows); });    \
  }
KELVORA_NODEDATA8_NAMES(KELVORA_DEFINE)
#undef KELVORA_DEFINE
