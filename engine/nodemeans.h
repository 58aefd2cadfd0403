// Prediction by node means: a row is predicted by the mean response of the learning rows in its
// terminal node at the same (truncated) time index. Used for in-sample fitted values and for
// scoring held-out rows of a fold tree.
#pragma once

#include <cstdint>

namespace kelvora {

// Fitted value and terminal node of every row (n x maxdepth nodemat over the same rows). A row
// with no valid terminal node or a time index outside 1..ntime gets NaN and node 0. maxdepth
// outside 1..31: nothing is written; n < 1: nothing is written.
void predict_by_node_means(std::int64_t n, int ntime, int maxdepth, const int* nodemat,
                           const double* datamat, double* fitvec, int* termvec);

// Prediction of rows the tree only routed: reference row k (nref x maxdepth refnodemat) gets the
// node mean of the learning rows (datamat, nodemat over n rows) at its terminal node and time
// index, 0.0 when that node holds no learning row, and NaN with node 0 when it has no valid
// terminal node or its time index lies outside 1..ntime. Learning rows outside 1..ntime count
// nowhere. maxdepth outside 1..31 or nref < 1: nothing is written.
void predict_reference(std::int64_t nref, std::int64_t n, int ntime, int maxdepth,
                       const int* nodemat, const int* refnodemat, const double* datamat,
                       const double* refdata, double* fitvec, int* termvec);

// Test sum of squared errors and predictive R-squared of a fold tree: means from the training
// rows, errors charged at the nodes of each test row's path that hold training rows at every
// time index. Either output pointer may be null. maxdepth outside 1..31: nothing is written.
void fold_test_scores(const double* traindata, std::int64_t ntrain, const int* nodemat,
                      const double* testdata, int ntime, const int* testnodemat,
                      std::int64_t ntest, int maxdepth, double* testloss, double* predr2);

}  // namespace kelvora
