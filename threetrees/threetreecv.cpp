// K-fold cross-validation of three trees grown on three data sets of the same shape: the held-out
// rows of all three are pooled and routed through every fold tree; each fold is scored by the
// R-squared of each tree on its own data set's rows and of the trees' averaged prediction.
// Evaluates unpruned or gamma-pruned trees, or chooses each tree's gamma on the caller's folds.
#include "threetrees/threetreecv.h"

#include <algorithm>

#include "engine/bestprune.h"
#include "engine/cvdriver.h"
#include "engine/folds.h"
#include "engine/growth.h"
#include "engine/prunestep.h"
#include "engine/pruning.h"
#include "kelvora/entry.h"
#include "kelvora/export.h"
#include "kelvora/heap.h"
#include "kelvora/interrupt.h"
#include "kelvora/memory.h"
#include "kelvora/rng.h"
#include "kelvora/routines.h"
#include "kelvora/workarray.h"
#include "threetrees/foldr2.h"

namespace kelvora {
namespace {

// The caller's folds are usable when each subject's rows carry one fold and every fold 1..K
// holds exactly its balanced number of subjects; any other vector would make the fold split's
// row counts disagree with the rows it copies.
bool folds_balanced(const int* userfolds, std::int64_t n, int nfold, int ntime,
                    const int* foldsizes) {
  WorkArray<std::int64_t> count(nfold);
  count.fill(0);
  const std::int64_t nsubj = n / ntime;
  for (std::int64_t s = 0; s < nsubj; ++s) {
    if (s % kPollBlock == kPollBlock - 1) poll_interrupt();
    const int f = userfolds[s * ntime];
    for (std::int64_t r = s * ntime + 1; r < (s + 1) * ntime; ++r) {
      if (userfolds[r] != f) return false;
    }
    if (f < 1 || f > nfold) return false;
    count[f - 1] += 1;
  }
  for (int f = 0; f < nfold; ++f) {
    if (count[f] != foldsizes[f]) return false;
  }
  return true;
}

// The three fold trees of every fold: all folds' trees at once when the tune setting keeps them
// for its second pass, otherwise one fold's trees at a time.
class FoldTrees {
 public:
  // ntrain[3j + k]: training rows of data set k in fold j; mall[j]: pooled rows of fold j.
  FoldTrees(bool keep_all, int nfold, int maxdepth, const std::int64_t* ntrain,
            const std::int64_t* mall)
      : keep_(keep_all),
        D_(maxdepth),
        nnodes_(nnodes_of(maxdepth)),
        ntrain_(ntrain),
        mall_(mall),
        nm_off_(3 * std::int64_t{nfold}),
        tn_off_(3 * std::int64_t{nfold}),
        nodemat_(0),
        testnodemat_(0),
        splitstat_(3 * (keep_all ? std::int64_t{nfold} : 1) * nnodes_),
        rootonly_(3 * (keep_all ? std::int64_t{nfold} : 1)) {
    if (keep_) allocate(0, nfold);
  }

  bool keeps_all() const { return keep_; }
  // Makes room for fold j's trees (0-based); kept trees are already there.
  void start_fold(int j) {
    if (!keep_) allocate(j, j + 1);
  }
  int* nodemat(int j, int k) { return nodemat_.data() + nm_off_[3 * std::int64_t{j} + k]; }
  int* testnodemat(int j, int k) { return testnodemat_.data() + tn_off_[3 * std::int64_t{j} + k]; }
  double* splitstat(int j, int k) { return splitstat_.data() + slot(j, k) * nnodes_; }
  int* rootonly(int j, int k) { return rootonly_.data() + slot(j, k); }

  // Bytes that keeping every fold's trees takes.
  static double bytes_kept(int nfold, int maxdepth, const std::int64_t* ntrain,
                           const std::int64_t* mall) {
    double rows = 0.0;
    for (int j = 0; j < nfold; ++j) {
      const std::int64_t f = 3 * std::int64_t{j};
      rows += static_cast<double>(ntrain[f] + ntrain[f + 1] + ntrain[f + 2]);
      rows += 3.0 * static_cast<double>(mall[j]);
    }
    const double nnodes = static_cast<double>(nnodes_of(maxdepth));
    return rows * maxdepth * sizeof(int) + 3.0 * nfold * (nnodes * sizeof(double) + sizeof(int));
  }

 private:
  std::int64_t slot(int j, int k) const { return keep_ ? 3 * std::int64_t{j} + k : k; }

  void allocate(int first, int last) {
    std::int64_t nm = 0, tn = 0;
    for (int j = first; j < last; ++j) {
      for (int k = 0; k < 3; ++k) {
        const std::int64_t t = 3 * std::int64_t{j} + k;
        nm_off_[t] = nm;
        tn_off_[t] = tn;
        nm += ntrain_[t] * D_;
        tn += mall_[j] * D_;
      }
    }
    // The node matrices follow the fold's rows; the split statistics, a table of every node slot
    // per tree, are obtained once, so that no fold holds two sets of them at a time.
    nodemat_ = WorkArray<int>(nm);
    testnodemat_ = WorkArray<int>(tn);
    splitstat_.fill(0.0);
  }

  bool keep_;
  int D_;
  std::int64_t nnodes_;
  const std::int64_t *ntrain_, *mall_;
  WorkArray<std::int64_t> nm_off_, tn_off_;
  WorkArray<int> nodemat_, testnodemat_;
  WorkArray<double> splitstat_;
  WorkArray<int> rootonly_;
};

}  // namespace

void three_tree_cv(const ThreeTreeCvArgs& a, double keep_bytes) {
  const CvCommon& c = a.c;
  if (!c.usable()) return;
  const int K = c.nfold, T = c.ntime, D = c.maxdepth;
  const std::int64_t n = c.n, ncand = ncand_of(D);
  const CvSetting setting = c.setting();

  WorkArray<int> foldvec(3 * n), foldsizes(3 * std::int64_t{K});
  if (c.cvmode == 1) {
    fold_sizes(n, K, T, foldsizes.data());
    for (int k = 0; k < 3; ++k) {
      if (!folds_balanced(a.userfolds[k], n, K, T, foldsizes.data())) return;
    }
  }
  // One fold's three trees' split statistics (all folds' are kept only when they take little),
  // and the pruning walk of the settings that prune.
  require_depth_work(D, 3 * sizeof(double) +
                            (setting == CvSetting::Tune || setting == CvSetting::Pruned
                                 ? PruneWalk::kBytesPerSlot
                                 : 0));
  getrngstate();
  for (int k = 0; k < 3; ++k) {
    draw_or_copy_folds(n, K, T, a.userfolds[k], c.cvmode, foldvec.data() + k * n,
                       foldsizes.data() + std::int64_t{k} * K);
  }
  putrngstate();

  // Row counts of every fold and data set.
  const FoldRows rows0(K, T, foldsizes.data()), rows1(K, T, foldsizes.data() + K),
      rows2(K, T, foldsizes.data() + 2 * std::int64_t{K});
  const FoldRows* rows_of[3] = {&rows0, &rows1, &rows2};
  WorkArray<std::int64_t> ntrain(3 * std::int64_t{K}), mall(K);
  for (int j = 0; j < K; ++j) {
    mall[j] = 0;
    for (int k = 0; k < 3; ++k) {
      ntrain[3 * std::int64_t{j} + k] = rows_of[k]->ntrain(j + 1);
      mall[j] += rows_of[k]->ntest(j + 1);
    }
  }
  const bool tune = setting == CvSetting::Tune;
  FoldTrees trees(tune && FoldTrees::bytes_kept(K, D, ntrain.data(), mall.data()) <= keep_bytes, K,
                  D, ntrain.data(), mall.data());

  // Per-fold R-squared of trees 1..3 and of the average; grid losses in the tune setting only.
  WorkArray<double> r2fold(4 * std::int64_t{K});
  r2fold.fill(0.0);
  double* r2of[4];
  for (int q = 0; q < 4; ++q) r2of[q] = r2fold.data() + q * std::int64_t{K};
  // Each tree's fold losses of the values in use of its own grid (see crossvalidation).
  std::int64_t ngrid[3] = {0, 0, 0};
  if (tune) {
    for (int k = 0; k < 3; ++k) ngrid[k] = grid_in_use(a.gammagrid[k], ncand);
  }
  WorkArray<double> candloss(std::max({ngrid[0], ngrid[1], ngrid[2]}));
  GridLosses loss1(K, ngrid[0], false), loss2(K, ngrid[1], false), loss3(K, ngrid[2], false);
  GridLosses* loss[3] = {&loss1, &loss2, &loss3};

  const FoldGrowth growth = c.fold_growth(&kRowWiseScorer, RoutePolicy::Threshold, nullptr);

  // One fold: split the three data sets, pool their held-out rows, grow (or take the kept
  // trees), then the setting's work. In the tune setting's second pass (`second`) the trees are
  // pruned at their chosen gammas and scored.
  // The fold arrays, obtained once for the largest fold (the trees keep their own matrices).
  FoldData r0(a.datamat[0], n, c.ncol, T, K, 0, foldvec.data(), rows0),
      r1(a.datamat[1], n, c.ncol, T, K, 0, foldvec.data() + n, rows1),
      r2(a.datamat[2], n, c.ncol, T, K, 0, foldvec.data() + 2 * n, rows2);
  FoldData* rows[3] = {&r0, &r1, &r2};
  GrowthWorkspace workspace;  // kept by every fold tree in turn
  std::int64_t most = 0;
  for (int j = 0; j < K; ++j) most = std::max(most, mall[j]);
  WorkArray<double> pooled(most * c.ncol);
  auto run_fold = [&](int j, bool second) {
    check_interrupt();
    for (FoldData* r : rows) r->load(j + 1);
    const std::int64_t m = mall[j];
    for (int col = 0; col < c.ncol; ++col) {
      std::int64_t at = col * m;
      for (int k = 0; k < 3; ++k) {
        move_in_blocks(pooled.data() + at, rows[k]->test() + col * rows[k]->ntest,
                       rows[k]->ntest);
        at += rows[k]->ntest;
      }
    }
    if (!(second && trees.keeps_all())) {
      trees.start_fold(j);
      for (int k = 0; k < 3; ++k) {
        growth.grow(rows[k]->train(), rows[k]->ntrain, pooled.data(), m, trees.nodemat(j, k),
                    trees.testnodemat(j, k), trees.splitstat(j, k), trees.rootonly(j, k),
                    rows[k]->train_order(), &workspace);
      }
    }
    auto score = [&](const int* const nm[3], const int* const tn[3]) {
      ThreeTreeFold f{.pooledtest = pooled.data(), .mall = m, .ntime = T, .maxdepth = D};
      for (int k = 0; k < 3; ++k) {
        f.traindata[k] = rows[k]->train();
        f.ntrain[k] = rows[k]->ntrain;
        f.nodemat[k] = nm[k];
        f.testdata[k] = rows[k]->test();
        f.ntest[k] = rows[k]->ntest;
        f.testnodemat[k] = tn[k];
      }
      three_tree_fold_r2(f, &r2of[0][j], &r2of[1][j], &r2of[2][j], &r2of[3][j]);
    };
    // Prunes tree k at gamma[k] (threshold rule, the pooled rows cut at the same nodes), then
    // scores the pruned trees.
    auto prune_and_score = [&](const double* gamma) {
      WorkArray<int> pruned((rows[0]->ntrain + rows[1]->ntrain + rows[2]->ntrain) * D);
      WorkArray<int> prunedtest(3 * m * D);
      const int* nm[3];
      const int* tn[3];
      std::int64_t off = 0;
      for (int k = 0; k < 3; ++k) {
        int* p = pruned.data() + off;
        int* pt = prunedtest.data() + k * m * D;
        prune_at_gamma(*trees.rootonly(j, k), rows[k]->ntrain, gamma[k], -1, false, D,
                       trees.nodemat(j, k), trees.splitstat(j, k), p, trees.testnodemat(j, k), m,
                       pt);
        nm[k] = p;
        tn[k] = pt;
        off += rows[k]->ntrain * D;
      }
      score(nm, tn);
    };

    if (second) {
      const double chosen[3] = {*a.bestgamma[0], *a.bestgamma[1], *a.bestgamma[2]};
      return prune_and_score(chosen);
    }
    switch (setting) {
      case CvSetting::Unpruned: {
        const int* nm[3] = {trees.nodemat(j, 0), trees.nodemat(j, 1), trees.nodemat(j, 2)};
        const int* tn[3] = {trees.testnodemat(j, 0), trees.testnodemat(j, 1),
                            trees.testnodemat(j, 2)};
        score(nm, tn);
        for (double* g : a.bestgamma) *g = -1.0;
        break;
      }
      case CvSetting::Pruned: {
        const double gamma[3] = {c.gamma, c.gamma, c.gamma};
        prune_and_score(gamma);
        for (double* g : a.bestgamma) *g = c.gamma;
        break;
      }
      case CvSetting::Tune: {
        // Each tree's grid error is measured on its own data set's held-out rows: its block of
        // the pooled rows.
        std::int64_t first = 0;
        for (int k = 0; k < 3; ++k) {
          const std::int64_t mk = rows[k]->ntest;
          WorkArray<int> own(mk * D);
          const int* tn = trees.testnodemat(j, k);
          for (int L = 0; L < D; ++L) move_in_blocks(own.data() + L * mk, tn + first + L * m, mk);
          best_pruning(rows[k]->ntrain, mk, D, trees.nodemat(j, k), own.data(),
                       trees.splitstat(j, k), T, rows[k]->train(), rows[k]->test(), a.gammagrid[k],
                       candloss.data(), nullptr, ngrid[k]);
          loss[k]->set_fold(j + 1, candloss.data(), nullptr);
          first += mk;
        }
        break;
      }
      case CvSetting::Other:
        break;
    }
  };

  for (int j = 0; j < K; ++j) run_fold(j, false);
  if (tune) {
    for (int k = 0; k < 3; ++k) {
      const std::int64_t chosen = loss[k]->choose(static_cast<double>(n), nullptr);
      if (chosen >= 0) *a.bestgamma[k] = a.gammagrid[k][chosen];
    }
    for (int j = 0; j < K; ++j) run_fold(j, true);
  }
  for (int q = 0; q < 4; ++q) {
    double sum = 0.0;
    for (int j = 0; j < K; ++j) sum += r2of[q][j];
    *a.meanr2[q] = sum / static_cast<double>(K);
  }
}

}  // namespace kelvora

KELVORA_API void threetreesthreetreecv_(
    const double* gamma, const double* alpha, const int* cvmode, const double* datamat1,
    const double* datamat2, const double* datamat3, const int* n, const int* ncol, const int* nfold,
    const int* ntime, const int* maxdepth, const double* betatab1, const double* betatab2,
    const double* /*sparetab1*/, const double* /*sparetab2*/, const int* minchild,
    const int* minnode, const double* weight, const int* vartype, const double* gammagrid1,
    const double* gammagrid2, const double* gammagrid3, double* bestgamma1, double* bestgamma2,
    double* bestgamma3, double* meanr2tree1, double* meanr2tree2, double* meanr2tree3,
    double* meanr2average, const int* userfolds1, const int* userfolds2, const int* userfolds3,
    const void* /*spare*/) {
  kelvora::registered_routine([&] {
    kelvora::three_tree_cv({.c = {.gamma = *gamma,
                                  .alpha = *alpha,
                                  .cvmode = *cvmode,
                                  .n = *n,
                                  .ncol = *ncol,
                                  .nfold = *nfold,
                                  .ntime = *ntime,
                                  .maxdepth = *maxdepth,
                                  .betatab1 = betatab1,
                                  .betatab2 = betatab2,
                                  .minchild = *minchild,
                                  .minnode = *minnode,
                                  .weight = *weight,
                                  .vartype = vartype},
                            .datamat = {datamat1, datamat2, datamat3},
                            .gammagrid = {gammagrid1, gammagrid2, gammagrid3},
                            .bestgamma = {bestgamma1, bestgamma2, bestgamma3},
                            .meanr2 = {meanr2tree1, meanr2tree2, meanr2tree3, meanr2average},
                            .userfolds = {userfolds1, userfolds2, userfolds3}});
  });
}
