// K-fold cross-validation of the single tree over folds of whole subjects: evaluates the
// predictive R-squared of unpruned or gamma-pruned fold trees, or chooses gamma from the grid by
// the smallest cross-validated error.
#include <cmath>
#include <cstdint>

#include "engine/bestprune.h"
#include "kelvora/export.h"
#include "kelvora/routines.h"
#include "engine/folds.h"
#include "engine/growth.h"
#include "engine/nodemeans.h"
#include "engine/pruning.h"
#include "kelvora/interrupt.h"
#include "kelvora/rng.h"
#include "kelvora/workarray.h"

namespace kelvora {
namespace {

enum class Setting { Unpruned, Pruned, Tuning, None };

Setting setting_of(double alpha, double gamma, int cvmode) {
  if (alpha < 1.0) return gamma < 0.0 && cvmode == -1 ? Setting::Unpruned : Setting::None;
  if (alpha == 1.0 && gamma < 0.0) return cvmode == 1 ? Setting::Tuning : Setting::None;
  if (alpha == 1.0 && gamma >= 0.0) return cvmode == -1 ? Setting::Pruned : Setting::None;
  return Setting::None;
}

}  // namespace

struct CvArgs {
  double gamma, alpha;
  int cvmode;
  const double* datamat;
  std::int64_t n;
  int ncol, nfold, ntime, maxdepth;
  const double *betatab1, *betatab2;
  int minchild, minnode;
  double weight;
  const int* vartype;
  const double* gammagrid;
  double *bestgamma, *meanr2;
};

void cross_validate(const CvArgs& a) {
  // Folds need a positive count and subject length; the growth and pruning need 2..31 levels.
  // The fold scoring reads the response and time columns, so the data need at least 3 columns.
  if (a.nfold <= 0 || a.ntime <= 0 || a.maxdepth < 2 || a.maxdepth > 31 || a.ncol < 3) return;
  const int K = a.nfold, T = a.ntime, D = a.maxdepth;
  const std::int64_t nnodes = (std::int64_t{1} << D) - 1;
  const std::int64_t ncand = (std::int64_t{1} << (D - 1)) - 1;
  const Setting setting = setting_of(a.alpha, a.gamma, a.cvmode);

  WorkArray<int> foldvec(a.n), foldsizes(K);
  getrngstate();
  draw_folds(a.n, K, T, foldvec.data(), foldsizes.data());
  putrngstate();

  // The per-fold scores of every grid value (K x ncand doubles each, K x 4 GB at a depth of 30)
  // are read only when gamma is tuned.
  const std::int64_t ngrid = setting == Setting::Tuning ? ncand : 0;
  WorkArray<double> splitstat(nnodes), candloss(ngrid), candr2(ngrid), r2fold(K);
  WorkArray<double> cvloss(std::int64_t{K} * ngrid), cvr2(std::int64_t{K} * ngrid);
  for (std::int64_t k = 0; k < nnodes; ++k) splitstat[k] = 0.0;
  for (int j = 0; j < K; ++j) r2fold[j] = 0.0;
  for (std::int64_t c = 0; c < std::int64_t{K} * ngrid; ++c) cvloss[c] = cvr2[c] = 0.0;
  int rootonly = 0;
  WholeValues whole(a.datamat, a.n, a.ncol);
  const FoldRows rows(K, T, foldsizes.data());

  for (int j = 1; j <= K; ++j) {
    check_interrupt();
    const std::int64_t ntrain = rows.ntrain(j), ntest = rows.ntest(j);
    WorkArray<double> train(ntrain * a.ncol), test(ntest * a.ncol);
    WorkArray<int> nodemat(ntrain * D), testnodemat(ntest * D);
    split_fold(a.datamat, a.n, a.ncol, T, j, foldvec.data(), ntrain, ntest, train.data(),
               test.data());
    SecondSet held{.data = test.data(), .n = ntest, .nodemat = testnodemat.data(),
                   .policy = RoutePolicy::RebuildOverWhole, .whole = &whole};
    const GrowthArgs g{.weight = a.weight, .maxdepth = D, .minchild = a.minchild,
                       .minnode = a.minnode, .alpha = a.alpha, .n = ntrain, .ncol = a.ncol,
                       .rowmult = T, .datamat = train.data(), .vartype = a.vartype,
                       .betatab1 = a.betatab1, .betatab2 = a.betatab2,
                       .nodemat = nodemat.data(), .splitstat = splitstat.data(),
                       .rootonly = &rootonly, .second = &held,
                       .scorer = &kIncrementalScorer};
    grow_tree(g);
    switch (setting) {
      case Setting::Unpruned:
        fold_test_scores(train.data(), ntrain, nodemat.data(), test.data(), T,
                         testnodemat.data(), ntest, D, nullptr, &r2fold[j - 1]);
        *a.bestgamma = -1.0;
        break;
      case Setting::Tuning:
        best_pruning(ntrain, ntest, D, nodemat.data(), testnodemat.data(), splitstat.data(), T,
                     train.data(), test.data(), a.gammagrid, candloss.data(), candr2.data());
        for (std::int64_t k = 0; k < ncand; ++k) {
          cvloss[(j - 1) + k * K] = candloss[k];
          cvr2[(j - 1) + k * K] = candr2[k];
        }
        break;
      case Setting::Pruned: {
        WorkArray<int> pruned(ntrain * D), prunedtest(ntest * D);
        prune_at_gamma(rootonly, ntrain, a.gamma, -1, false, D, nodemat.data(),
                       splitstat.data(), pruned.data(), testnodemat.data(), ntest,
                       prunedtest.data());
        fold_test_scores(train.data(), ntrain, pruned.data(), test.data(), T, prunedtest.data(),
                         ntest, D, nullptr, &r2fold[j - 1]);
        *a.bestgamma = a.gamma;
        break;
      }
      case Setting::None:
        break;
    }
  }

  if (setting != Setting::Tuning) {
    double sum = 0.0;
    for (int j = 0; j < K; ++j) sum += r2fold[j];
    *a.meanr2 = sum / static_cast<double>(K);
    return;
  }
  const double nsubj = static_cast<double>(a.n / T);
  bool found = false;
  double best = 0.0;
  for (std::int64_t k = 0; k < ncand; ++k) {
    double L = 0.0, R = 0.0;
    for (int j = 0; j < K; ++j) {
      L += cvloss[j + k * K];
      R += cvr2[j + k * K];
    }
    if (!(L > 0.0 && R > 0.0)) continue;  // not eligible
    const double err = L / nsubj;
    if (!std::isfinite(err)) continue;  // an overflowing loss ranks nothing
    // The first grid index with the smallest error wins.
    if (!found || err < best) {
      found = true;
      best = err;
      *a.bestgamma = a.gammagrid[k];
      *a.meanr2 = R / static_cast<double>(K);
    }
  }
}

}  // namespace kelvora

KELVORA_API void crossvalidation_(const double* gamma, const double* alpha, const int* cvmode,
                                  const double* datamat, const int* n, const int* ncol,
                                  const int* nfold, const int* ntime, const int* maxdepth,
                                  const double* betatab1, const double* betatab2, const double*,
                                  const double*, const int* minchild, const int* minnode,
                                  const double* weight, const int* vartype,
                                  const double* gammagrid, double* bestgamma, double* meanr2,
                                  const void*) {
  kelvora::interruptible([&] {
    kelvora::CvArgs a{*gamma,   *alpha,    *cvmode,   datamat,   *n,        *ncol,
                      *nfold,   *ntime,    *maxdepth, betatab1,  betatab2,  *minchild,
                      *minnode, *weight,   vartype,   gammagrid, bestgamma, meanr2};
    kelvora::cross_validate(a);
  });
}
