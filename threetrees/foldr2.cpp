// R-squared of the three fold trees of one fold and of their averaged prediction, each held-out
// row predicted by the node means of a tree's own training rows.
#include "threetrees/foldr2.h"

#include "engine/nodemeans.h"
#include "kelvora/export.h"
#include "kelvora/workarray.h"

namespace kelvora {

void three_tree_fold_r2(const ThreeTreeFold& f, double* r2tree1, double* r2tree2, double* r2tree3,
                        double* r2average) {
  if (f.maxdepth < 1 || f.maxdepth > 31) return;
  if (f.ntest[0] < 0 || f.ntest[1] < 0 || f.ntest[2] < 0) return;
  if (f.ntest[0] + f.ntest[1] + f.ntest[2] != f.mall) return;
  // Every tree predicts every pooled row: its own block feeds its R-squared, all blocks the
  // averaged prediction. A row stopped at an internal node, where no training row ends, gets the
  // table's 0.0; a row whose time index lies outside 1..ntime gets NaN.
  WorkArray<double> pred(3 * f.mall);
  {
    WorkArray<int> term(f.mall);
    for (int k = 0; k < 3; ++k) {
      predict_reference(f.mall, f.ntrain[k], f.ntime, f.maxdepth, f.nodemat[k], f.testnodemat[k],
                        f.traindata[k], f.pooledtest, pred.data() + k * f.mall, term.data());
    }
  }
  const double* p[3] = {pred.data(), pred.data() + f.mall, pred.data() + 2 * f.mall};
  const std::int64_t offset[3] = {0, f.ntest[0], f.ntest[0] + f.ntest[1]};
  double* r2tree[3] = {r2tree1, r2tree2, r2tree3};
  double ysum[3] = {0.0, 0.0, 0.0};
  for (int k = 0; k < 3; ++k) {
    const double* y = f.testdata[k];  // column 1: the responses
    const std::int64_t m = f.ntest[k];
    for (std::int64_t r = 0; r < m; ++r) ysum[k] += y[r];
    const double ybar = ysum[k] / static_cast<double>(m);
    double sst = 0.0, sse = 0.0;
    for (std::int64_t r = 0; r < m; ++r) {
      const double d = y[r] - ybar, e = y[r] - p[k][offset[k] + r];
      sst += d * d;
      sse += e * e;
    }
    *r2tree[k] = 1.0 - sse / sst;
  }
  const double ybar = ((ysum[0] + ysum[1]) + ysum[2]) / static_cast<double>(f.mall);
  double sst = 0.0, sse = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double* y = f.testdata[k];
    for (std::int64_t r = 0; r < f.ntest[k]; ++r) {
      const std::int64_t i = offset[k] + r;
      const double a = ((p[0][i] + p[1][i]) + p[2][i]) / 3.0;
      const double d = y[r] - ybar, e = y[r] - a;
      sst += d * d;
      sse += e * e;
    }
  }
  *r2average = 1.0 - sse / sst;
}

}  // namespace kelvora

KELVORA_API void threetreesttbootpredict_(
    const int* /*fold*/, const double* traindata1, const double* traindata2,
    const double* traindata3, const int* ntrain1, const int* ntrain2, const int* ntrain3,
    const int* nodemat1, const int* nodemat2, const int* nodemat3, const double* testdata1,
    const double* testdata2, const double* testdata3, const double* pooledtest, const int* ntest1,
    const int* ntest2, const int* ntest3, const int* mall, const int* /*ncol*/, const int* ntime,
    const int* testnodemat1, const int* testnodemat2, const int* testnodemat3, const int* maxdepth,
    double* r2tree1, double* r2tree2, double* r2tree3, double* r2average) {
  kelvora::three_tree_fold_r2({.traindata = {traindata1, traindata2, traindata3},
                               .ntrain = {*ntrain1, *ntrain2, *ntrain3},
                               .nodemat = {nodemat1, nodemat2, nodemat3},
                               .testdata = {testdata1, testdata2, testdata3},
                               .ntest = {*ntest1, *ntest2, *ntest3},
                               .pooledtest = pooledtest,
                               .mall = *mall,
                               .ntime = *ntime,
                               .testnodemat = {testnodemat1, testnodemat2, testnodemat3},
                               .maxdepth = *maxdepth},
                              r2tree1, r2tree2, r2tree3, r2average);
}
