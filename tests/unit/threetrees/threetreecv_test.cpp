// The three-trees cross-validation driver around its folds: one generator bracket for the three
// fold draws (no deviate with the caller's folds), nothing fetched or written for arguments it
// cannot use or caller's folds that do not fit the balanced sizes, the tune setting's second
// pass giving the same results with its first pass's trees kept or grown again, and an interrupt
// stopping the fold loop.
#include "threetrees/threetreecv.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kelvora/routines.h"
#include "support/cv_data.h"
#include "support/fake_r_rng.h"

namespace {

using cvdata::kT;

// Twelve subjects in three folds give four subjects per fold, the sizes the caller's folds must
// match. An output still holding kSentinel was never written.
constexpr int kSubjects = 12, kFolds = 3;
constexpr double kSentinel = 123.5;

// Outputs receives the three chosen gammas and the four mean R² values through pointers. Every
// field starts at kSentinel, so an `Outputs{}` compares equal only when nothing at all was
// written.
struct Outputs {
  std::array<double, 3> bestgamma = {kSentinel, kSentinel, kSentinel};
  std::array<double, 4> meanr2 = {kSentinel, kSentinel, kSentinel, kSentinel};
  bool operator==(const Outputs&) const = default;
};

// Defaults are gamma -1, alpha 0.05 and cvmode -1, which makes the driver draw its own folds. An
// empty userfolds entry is replaced by balanced() inside run.
struct Call {
  double gamma = -1.0, alpha = 0.05;
  int cvmode = -1, nfold = kFolds, ntime = kT, ncol = cvdata::kNcol, maxdepth = cvdata::kMaxDepth;
  std::array<std::vector<int>, 3> userfolds = {};
};

struct Fixture {
  cvdata::Data d[3] = {cvdata::make(kSubjects, 0.0), cvdata::make(kSubjects, 1.0),
                       cvdata::make(kSubjects, 2.0)};
  std::vector<double> grid[3] = {cvdata::full_grid(d[0]), cvdata::full_grid(d[1]),
                                 cvdata::full_grid(d[2])};

  // Caller's folds: subject s in fold (s mod K) + 1, balanced.
  std::vector<int> balanced() const {
    std::vector<int> f(kSubjects * kT);
    // Row i belongs to subject i / kT. For example, subject 4 lands in fold 4 % 3 + 1 = 2, so fold
    // labels run from 1 to kFolds.
    for (int i = 0; i < kSubjects * kT; ++i) f[i] = (i / kT) % kFolds + 1;
    return f;
  }

  // keep_bytes is passed through to three_tree_cv. The second test passes 0 to get the grown-again
  // second pass.
  Outputs run(Call c, double keep_bytes = kelvora::kKeptFoldTreeBytes) const {
    // c is taken by value, so filling its empty folds never changes the caller's Call. The vectors
    // outlive the call, which keeps the .data() pointers valid.
    for (auto& u : c.userfolds) {
      if (u.empty()) u = balanced();
    }
    Outputs o;
    kelvora::three_tree_cv(
        {.c = {.gamma = c.gamma,
               .alpha = c.alpha,
               .cvmode = c.cvmode,
               .n = d[0].n,
               .ncol = c.ncol,
               .nfold = c.nfold,
               .ntime = c.ntime,
               .maxdepth = c.maxdepth,
               .betatab1 = d[0].betatab1.data(),
               .betatab2 = d[0].betatab2.data(),
               .minchild = cvdata::kMinChild,
               .minnode = cvdata::kMinNode,
               .weight = 0.5,
               .vartype = cvdata::kVartype.data()},
         .datamat = {d[0].mat.data(), d[1].mat.data(), d[2].mat.data()},
         .gammagrid = {grid[0].data(), grid[1].data(), grid[2].data()},
         .bestgamma = {&o.bestgamma[0], &o.bestgamma[1], &o.bestgamma[2]},
         .meanr2 = {&o.meanr2[0], &o.meanr2[1], &o.meanr2[2], &o.meanr2[3]},
         .userfolds = {c.userfolds[0].data(), c.userfolds[1].data(), c.userfolds[2].data()}},
        keep_bytes);
    return o;
  }
};

TEST(ThreeTreeCv, OneBracketForTheThreeDrawsAndNoDeviateForTheCallersFolds) {
  const Fixture fx;
  // The script supplies 3 * kSubjects deviates, matching the unif count expected below: one per
  // subject for each of the three trees.
  fake_r_rng::script(cvdata::round_robin(kSubjects, kFolds, 3));
  const Outputs drawn = fx.run({});
  // A single fetch and a single store of generator state surround all three draws.
  EXPECT_EQ(fake_r_rng::counts().get, 1);
  EXPECT_EQ(fake_r_rng::counts().put, 1);
  EXPECT_EQ(fake_r_rng::counts().unif, 3 * kSubjects);
  // With gamma -1 and cvmode -1, each tree's bestgamma is written as -1.
  EXPECT_EQ(drawn.bestgamma, (std::array<double, 3>{-1.0, -1.0, -1.0}));

  // An empty script leaves no deviate to draw. The tune run must therefore read the caller's
  // folds, as the zero unif count confirms.
  fake_r_rng::script({});
  Call tune{.gamma = -1.0, .alpha = 1.0, .cvmode = 1};
  const Outputs tuned = fx.run(tune);
  EXPECT_EQ(fake_r_rng::counts().get, 1);
  EXPECT_EQ(fake_r_rng::counts().put, 1);
  EXPECT_EQ(fake_r_rng::counts().unif, 0);
  Call unpruned_on_user_folds{.cvmode = 1};  // alpha 0.05 with cvmode 1: nothing recorded
  EXPECT_EQ(fx.run(unpruned_on_user_folds).meanr2, (std::array<double, 4>{0.0, 0.0, 0.0, 0.0}));

  // Tuning chooses a grid value for every tree and reports finite means of the pruned trees.
  for (int k = 0; k < 3; ++k) {
    bool in_grid = false;
    // The comparison is exact, so bestgamma must be bit-for-bit one of that tree's grid values.
    for (double g : fx.grid[k]) in_grid = in_grid || g == tuned.bestgamma[k];
    EXPECT_TRUE(in_grid) << "tree " << k + 1;
  }
  for (double m : tuned.meanr2) EXPECT_TRUE(std::isfinite(m));
}

TEST(ThreeTreeCv, SecondPassKeepsOrRegrowsTheSameTrees) {
  const Fixture fx;
  fake_r_rng::script({});
  Call tune{.gamma = -1.0, .alpha = 1.0, .cvmode = 1};
  const Outputs kept = fx.run(tune);
  // A budget of 0 bytes keeps no fold trees, so the second pass regrows them.
  const Outputs regrown = fx.run(tune, 0.0);
  EXPECT_EQ(kept, regrown);
  // This check rules out both runs leaving the sentinels untouched, which would also make them
  // compare equal.
  EXPECT_NE(kept.meanr2[0], kSentinel);
}

TEST(ThreeTreeCv, UnusableArgumentsOrCallersFoldsReturnBeforeTheBracket) {
  const Fixture fx;
  const std::vector<int> ok = fx.balanced();
  // Each variant starts as a copy of the balanced folds and differs only in subject 0's rows.
  std::vector<int> oversized = ok, split_subject = ok, fold_zero = ok, fold_too_large = ok;
  for (int r = 0; r < kT; ++r) oversized[r] = 2;  // fold 1 one short, fold 2 one over
  split_subject[1] = 2;                           // subject 1's rows in two folds
  for (int r = 0; r < kT; ++r) fold_zero[r] = 0;
  for (int r = 0; r < kT; ++r) fold_too_large[r] = kFolds + 1;
  struct Case {
    std::string what;
    Call call;
  };
  // The first six cases use run's balanced folds, so only the bad argument can cause the refusal.
  const std::vector<Case> cases = {
      {"nfold 0", {.nfold = 0}},
      {"nfold -2", {.nfold = -2}},
      {"ntime 0", {.ntime = 0}},
      {"ncol 2", {.ncol = 2}},
      {"maxdepth 1", {.maxdepth = 1}},
      {"maxdepth 32", {.maxdepth = 32}},
      {"caller's fold 1 short",
       {.gamma = -1, .alpha = 1, .cvmode = 1, .userfolds = {ok, oversized, ok}}},
      {"caller's subject in two folds",
       {.gamma = -1, .alpha = 1, .cvmode = 1, .userfolds = {ok, ok, split_subject}}},
      {"caller's fold 0", {.gamma = -1, .alpha = 1, .cvmode = 1, .userfolds = {fold_zero, ok, ok}}},
      {"caller's fold K + 1",
       {.gamma = -1, .alpha = 0.05, .cvmode = 1, .userfolds = {fold_too_large, ok, ok}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_r_rng::script({});
    // Every output still holds its sentinel.
    EXPECT_EQ(fx.run(c.call), Outputs{});
    // With no fetch and no store, the driver must have returned before taking the generator state.
    EXPECT_EQ(fake_r_rng::counts().get, 0);
    EXPECT_EQ(fake_r_rng::counts().put, 0);
  }
}

TEST(ThreeTreeCv, InterruptStopsTheFoldLoopAfterStoringTheGeneratorState) {
  const Fixture fx;
  const std::vector<int> uf = fx.balanced();
  // Writes into o, which the caller owns: R's interrupt long-jumps past this frame.
  auto call_into = [&](Outputs& o) {
    // These are locals so that their addresses can be passed to the exported entry point.
    const double gamma = -1.0, alpha = 0.05, weight = 0.5;
    const int cvmode = -1, nfold = kFolds, ntime = kT, ncol = cvdata::kNcol,
              maxdepth = cvdata::kMaxDepth, minchild = cvdata::kMinChild,
              minnode = cvdata::kMinNode;
    const cvdata::Data* d = fx.d;
    threetreesthreetreecv_(
        &gamma, &alpha, &cvmode, d[0].mat.data(), d[1].mat.data(), d[2].mat.data(), &d[0].n, &ncol,
        &nfold, &ntime, &maxdepth, d[0].betatab1.data(), d[0].betatab2.data(), nullptr, nullptr,
        &minchild, &minnode, &weight, cvdata::kVartype.data(), fx.grid[0].data(), fx.grid[1].data(),
        fx.grid[2].data(), &o.bestgamma[0], &o.bestgamma[1], &o.bestgamma[2], &o.meanr2[0],
        &o.meanr2[1], &o.meanr2[2], &o.meanr2[3], uf.data(), uf.data(), uf.data(), nullptr);
  };
  auto call = [&] {
    Outputs o;
    call_into(o);
    return o;
  };
  // The same deviates are scripted before each run, so every run draws identical folds.
  const std::vector<double> deviates = cvdata::round_robin(kSubjects, kFolds, 3);
  fake_r_rng::script(deviates);
  const Outputs reference = call();
  ASSERT_EQ(reference.bestgamma[0], -1.0);

  fake_r_rng::script(deviates);
  // at_top_level returns false here because the call did not return normally.
  fake_r_rng::press_interrupt();
  Outputs stopped;
  EXPECT_FALSE(fake_r_rng::at_top_level([&] { call_into(stopped); }));
  // The outputs equal their sentinels, so nothing was written before the stop.
  EXPECT_EQ(stopped, Outputs{});  // stopped at the first fold
  EXPECT_EQ(fake_r_rng::counts().signals, 1);
  // The state was still fetched once and stored once despite the interrupt.
  EXPECT_EQ(fake_r_rng::counts().get, 1);
  EXPECT_EQ(fake_r_rng::counts().put, 1);
  // Every scripted deviate was consumed, so the fold draws finished before the interrupt stopped
  // the loop.
  EXPECT_EQ(fake_r_rng::remaining(), 0u);

  // A fresh run matching the reference shows that the stopped call left nothing behind to change
  // later results.
  fake_r_rng::script(deviates);
  EXPECT_EQ(call(), reference);
}

}  // namespace
