// What the cross-validation drivers of every method share: the setting that alpha, gamma and
// cvmode select, the arguments a driver needs before it draws, one fold's rows, the fold growth,
// and the choice of gamma from the fold losses summed over the grid.
#pragma once

#include <cstdint>

#include "engine/folds.h"
#include "engine/growth.h"
#include "kelvora/workarray.h"

namespace kelvora {

// Exact comparisons: alpha 1.0 exactly, gamma -0.0 counts as >= 0, NaN selects Other.
enum class CvSetting { Unpruned, Pruned, Tune, Other };
CvSetting cv_setting(double alpha, double gamma, int cvmode);

// Folds need a positive count and subject length, the growth and pruning 2..31 levels, and the
// fold scoring the response and time columns. A driver whose arguments fail this returns before
// it fetches the generator state, writing nothing.
bool cv_arguments_usable(int nfold, int ntime, int ncol, int maxdepth);

// The training and held-out rows of one fold at a time, split off the whole data set, with the
// row counts that `rows` gives, and the node matrices of the fold's tree over both row sets. The
// arrays are obtained once, with room for the largest fold, and reused fold after fold.
class FoldData {
 public:
  FoldData(const double* datamat, std::int64_t n, int ncol, int ntime, int nfold, int maxdepth,
           const int* foldvec, const FoldRows& rows);
  // Splits fold `fold` (1-based) into the arrays.
  void load(int fold);
  std::int64_t ntrain = 0, ntest = 0;
  double* train() { return train_.data(); }
  double* test() { return test_.data(); }
  const double* train() const { return train_.data(); }
  const double* test() const { return test_.data(); }
  int* nodemat() { return nodemat_.data(); }  // ntrain x maxdepth
  int* testnodemat() { return testnodemat_.data(); }  // ntest x maxdepth
  // The training rows in ascending order of each covariate, as growth takes them: the whole data
  // set's orders, listed once per call, with the held-out rows left out.
  const std::int32_t* train_order() const { return train_order_.data(); }

 private:
  const double* datamat_;
  std::int64_t n_;
  int ncol_, ntime_;
  const int* foldvec_;
  const FoldRows& rows_;
  WorkArray<double> train_, test_;
  WorkArray<int> nodemat_, testnodemat_;
  WorkArray<std::int32_t> order_, trainindex_, train_order_;
};

// The growth settings a driver hands to every fold tree, and how it scores and routes.
struct FoldGrowth {
  double weight;
  int maxdepth, minchild, minnode;
  double alpha;
  int ncol, rowmult;
  const int* vartype;
  const double *betatab1, *betatab2;
  const NodeScorer* scorer;
  RoutePolicy policy;
  WholeValues* whole;  // for RoutePolicy::RebuildOverWhole, else null

  // Grows the fold tree on the training rows with the held-out rows routed along; train_order
  // (FoldData::train_order) and workspace (kept by the driver across its fold trees) may be
  // null.
  void grow(const double* train, std::int64_t ntrain, const double* test, std::int64_t ntest,
            int* nodemat, int* testnodemat, double* splitstat, int* rootonly,
            const std::int32_t* train_order = nullptr,
            GrowthWorkspace* workspace = nullptr) const;
};

// The arguments every driver takes alike.
struct CvCommon {
  double gamma, alpha;
  int cvmode;
  std::int64_t n;  // rows of each data set
  int ncol, nfold, ntime, maxdepth;
  const double *betatab1, *betatab2;
  int minchild, minnode;
  double weight;
  const int* vartype;

  CvSetting setting() const { return cv_setting(alpha, gamma, cvmode); }
  bool usable() const { return cv_arguments_usable(nfold, ntime, ncol, maxdepth); }
  // The settings of every fold growth (rowmult = ntime), with the method's scoring and routing.
  FoldGrowth fold_growth(const NodeScorer* scorer, RoutePolicy policy, WholeValues* whole) const;
};

// The tune setting's fold losses (and fold R-squared) at the grid values in use (grid_in_use:
// the later entries score 0 in every fold and are never eligible), and the choice of the grid
// value with the smallest cross-validated error.
class GridLosses {
 public:
  GridLosses(int nfold, std::int64_t ngrid, bool with_r2);
  // Row `fold` (1-based) := candloss (and candr2) of that fold's tree.
  void set_fold(int fold, const double* candloss, const double* candr2);
  // A grid index is eligible when its summed loss (each sum in fold order) is positive and,
  // with R-squared, so is its summed R-squared; its error is the summed loss / divisor. Returns
  // the first index (0-based) with the smallest finite error, -1 when none is eligible, and its
  // mean fold R-squared in *r2mean (when kept).
  std::int64_t choose(double divisor, double* r2mean) const;

 private:
  int K_;
  std::int64_t ngrid_;
  bool with_r2_;
  WorkArray<double> loss_, r2_;  // K x ngrid, fold j in row j
};

}  // namespace kelvora
