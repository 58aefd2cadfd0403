// Scoring of one fold of the three-trees cross-validation: every pooled held-out row predicted by
// each of the three fold trees, the R-squared of each tree on its own data set's rows and of the
// averaged prediction on all pooled rows.
#pragma once

#include <cstdint>

namespace kelvora {

// Tree k (k = 0, 1, 2) was grown on traindata[k] (ntrain[k] rows, nodemat[k]) and routed the
// pooled rows (mall rows: the held-out blocks of data sets 1, 2, 3 stacked, testdata[k] holding
// block k) into testnodemat[k]. r2 receives the three trees' R-squared and the averaged one.
// Nothing is written when maxdepth lies outside 1..31 or mall is not the sum of the blocks' rows.
struct ThreeTreeFold {
  const double* traindata[3] = {};
  std::int64_t ntrain[3] = {};
  const int* nodemat[3] = {};
  const double* testdata[3] = {};
  std::int64_t ntest[3] = {};
  const double* pooledtest = nullptr;
  std::int64_t mall = 0;
  int ntime = 0;
  const int* testnodemat[3] = {};
  int maxdepth = 0;
};
void three_tree_fold_r2(const ThreeTreeFold& f, double* r2tree1, double* r2tree2, double* r2tree3,
                        double* r2average);

}  // namespace kelvora
