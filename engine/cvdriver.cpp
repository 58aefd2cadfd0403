// The pieces every cross-validation driver shares: setting, argument check, fold rows, fold
// growth and the choice of gamma.
#include "engine/cvdriver.h"

#include <algorithm>

#include "kelvora/sorting.h"

#include <cmath>

#include "engine/folds.h"
#include "kelvora/interrupt.h"

namespace kelvora {

// Alpha below 1 is Unpruned only with a negative gamma and cvmode -1. Alpha exactly 1 with a
// negative gamma and cvmode 1 is Tune, and alpha 1 with gamma at or above 0 and cvmode -1 is
// Pruned. Anything else is Other, including alpha above 1 or NaN, since every comparison with NaN
// is false. For example, alpha 1, gamma -1 and cvmode 1 gives Tune.
CvSetting cv_setting(double alpha, double gamma, int cvmode) {
  if (alpha < 1.0) return gamma < 0.0 && cvmode == -1 ? CvSetting::Unpruned : CvSetting::Other;
  if (alpha == 1.0 && gamma < 0.0) return cvmode == 1 ? CvSetting::Tune : CvSetting::Other;
  if (alpha == 1.0 && gamma >= 0.0) return cvmode == -1 ? CvSetting::Pruned : CvSetting::Other;
  return CvSetting::Other;
}

// At least three columns (response, id, time) are needed, and the depth range 2..31 is the same
// one best_pruning accepts.
bool cv_arguments_usable(int nfold, int ntime, int ncol, int maxdepth) {
  return nfold > 0 && ntime > 0 && ncol >= 3 && maxdepth >= 2 && maxdepth <= 31;
}

namespace {

// The most training and held-out rows of any fold.
std::int64_t most_train(const FoldRows& rows, int nfold) {
  // Starting at 0 means an empty fold set sizes every buffer to zero rows.
  std::int64_t most = 0;
  for (int j = 1; j <= nfold; ++j) most = std::max(most, rows.ntrain(j));
  return most;
}
std::int64_t most_test(const FoldRows& rows, int nfold) {
  std::int64_t most = 0;
  for (int j = 1; j <= nfold; ++j) most = std::max(most, rows.ntest(j));
  return most;
}

}  // namespace

// Buffers are sized for the largest fold, so load() refills the same storage for every fold.
// order_ keeps one stable value order of all n rows per covariate column; with fewer than four
// columns it is empty.
FoldData::FoldData(const double* datamat, std::int64_t n, int ncol, int ntime, int nfold,
                   int maxdepth, const int* foldvec, const FoldRows& rows)
    : datamat_(datamat), n_(n), ncol_(ncol), ntime_(ntime), foldvec_(foldvec), rows_(rows),
      train_(most_train(rows, nfold) * ncol), test_(most_test(rows, nfold) * ncol),
      nodemat_(most_train(rows, nfold) * maxdepth),
      testnodemat_(most_test(rows, nfold) * maxdepth),
      order_(n * std::max(ncol - 3, 0)), trainindex_(n),
      train_order_(most_train(rows, nfold) * std::max(ncol - 3, 0)) {
  // Column c's order occupies the block starting at (c-4)*n.
  for (int c = 4; c <= ncol; ++c) {
    stable_value_order(datamat + (c - 1) * n, n, order_.data() + (c - 4) * n);
  }
}

void FoldData::load(int fold) {
  ntrain = rows_.ntrain(fold);
  ntest = rows_.ntest(fold);
  // split_fold also fills trainindex_, which gives each whole-data row its training position;
  // held-out rows get a negative entry and are dropped below.
  split_fold(datamat_, n_, ncol_, ntime_, fold, foldvec_, ntrain, ntest, train_.data(),
             test_.data(), trainindex_.data());
  // Training rows keep the data order, so the whole orders restricted to them stay stable.
  for (int c = 0; c < ncol_ - 3; ++c) {
    const std::int32_t* in = order_.data() + c * n_;
    std::int32_t* out = train_order_.data() + c * ntrain;
    for_blocks(0, n_, [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t p = first; p < last; ++p) {
        // Walking the whole-data order and keeping only training rows gives each column's order
        // over the fold's training rows without sorting again.
        const std::int32_t t = trainindex_[in[p]];
        if (t >= 0) *out++ = t;
      }
    });
  }
}

void FoldGrowth::grow(const double* train, std::int64_t ntrain, const double* test,
                      std::int64_t ntest, int* nodemat, int* testnodemat, double* splitstat,
                      int* rootonly, const std::int32_t* train_order,
                      GrowthWorkspace* workspace) const {
  // Held-out rows follow every split under the driver's routing policy, so the pruning step can
  // score them.
  SecondSet held{
      .data = test, .n = ntest, .nodemat = testnodemat, .policy = policy, .whole = whole};
  grow_tree({.weight = weight,
             .maxdepth = maxdepth,
             .minchild = minchild,
             .minnode = minnode,
             .alpha = alpha,
             .n = ntrain,
             .ncol = ncol,
             .rowmult = rowmult,
             .datamat = train,
             .vartype = vartype,
             .betatab1 = betatab1,
             .betatab2 = betatab2,
             .nodemat = nodemat,
             .splitstat = splitstat,
             .rootonly = rootonly,
             .second = &held,
             .scorer = scorer,
             .presorted = train_order,
             .workspace = workspace});
}

FoldGrowth CvCommon::fold_growth(const NodeScorer* scorer, RoutePolicy policy,
                                 WholeValues* whole) const {
  // rowmult is the row count of one subject (ntime), used by grow_tree alongside minchild and
  // minnode.
  return {.weight = weight,
          .maxdepth = maxdepth,
          .minchild = minchild,
          .minnode = minnode,
          .alpha = alpha,
          .ncol = ncol,
          .rowmult = ntime,
          .vartype = vartype,
          .betatab1 = betatab1,
          .betatab2 = betatab2,
          .scorer = scorer,
          .policy = policy,
          .whole = whole};
}

GridLosses::GridLosses(int nfold, std::int64_t ngrid, bool with_r2)
    : K_(nfold),
      ngrid_(ngrid),
      with_r2_(with_r2),
      loss_(std::int64_t{nfold} * ngrid),
      r2_(with_r2 ? std::int64_t{nfold} * ngrid : 0) {
  loss_.fill(0.0);
  // When R-squared is off, r2_ has zero entries and this fill does nothing.
  r2_.fill(0.0);
}

void GridLosses::set_fold(int fold, const double* candloss, const double* candr2) {
  for_blocks(0, ngrid_, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t k = first; k < last; ++k) {
      // The table is folds by grid entries in column-major order. With K = 5, fold 2 and grid
      // index 3, the entry is at 1 + 3*5 = 16.
      loss_[(fold - 1) + k * K_] = candloss[k];
      if (with_r2_) r2_[(fold - 1) + k * K_] = candr2[k];
    }
  });
}

std::int64_t GridLosses::choose(double divisor, double* r2mean) const {
  std::int64_t chosen = -1;
  double best = 0.0;
  for (std::int64_t k = 0; k < ngrid_; ++k) {
    if (k % kPollBlock == kPollBlock - 1) poll_interrupt();
    double L = 0.0, R = 0.0;
    for (int j = 0; j < K_; ++j) {
      L += loss_[j + k * K_];
      if (with_r2_) R += r2_[j + k * K_];
    }
    // A summed loss of zero or NaN marks an entry no fold could score, such as a grid value past
    // the entries in use, so it is skipped.
    if (!(L > 0.0) || (with_r2_ && !(R > 0.0))) continue;  // not eligible
    const double err = L / divisor;
    if (!std::isfinite(err)) continue;  // an overflowing loss ranks nothing
    // The first grid index with the smallest error wins.
    if (chosen < 0 || err < best) {
      chosen = k;
      best = err;
      if (with_r2_) *r2mean = R / static_cast<double>(K_);
    }
  }
  // -1 means no grid entry was eligible; boot_cross_validate then leaves bestgamma as it was.
  return chosen;
}

}  // namespace kelvora
