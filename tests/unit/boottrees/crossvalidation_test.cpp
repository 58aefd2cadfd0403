// The bootstrap cross-validation driver around its folds: the early return of an evaluation
// setting comes first and touches no generator, arguments it cannot use return before the
// bracket with nothing written, rows after the last whole subject belong to no fold, and an
// interrupt stops the fold loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvora/routines.h"
#include "support/cv_data.h"
#include "support/fake_r_rng.h"

namespace {

using cvdata::kT;

// Twelve subjects in three folds give four subjects per fold.
constexpr int kSubjects = 12, kFolds = 3;

// The defaults form the tuning setting: gamma -1, alpha 1 and cvmode 1. Each test changes only the
// fields it names.
struct Call {
  double gamma = -1.0, alpha = 1.0;
  int cvmode = 1, nfold = kFolds, ntime = kT, ncol = cvdata::kNcol, maxdepth = cvdata::kMaxDepth;
  int extra_rows = 0;  // rows after the last whole subject
};

// The sentinels 123.5 here and -7 in foldvec show which outputs the driver left unwritten.
struct Result {
  double bestgamma = 123.5;
  std::vector<int> foldvec;
};

// The call on mat (n rows), its outputs written into r. Holds nothing with a destructor: R's
// interrupt long-jumps past this frame.
void call_on(const std::vector<double>& mat, int n, const cvdata::Data& d,
             const std::vector<double>& grid, const Call& c, Result& r) {
  const int minchild = cvdata::kMinChild, minnode = cvdata::kMinNode;
  const double weight = 0.5;
  // The two spare tables and the last argument are passed as null.
  threetreesbootcrossvaridation_(
      &c.gamma, &c.alpha, &c.cvmode, mat.data(), &n, &c.ncol, &c.nfold, &c.ntime, &c.maxdepth,
      d.betatab1.data(), d.betatab2.data(), nullptr, nullptr, &minchild, &minnode, &weight,
      cvdata::kVartype.data(), grid.data(), &r.bestgamma, r.foldvec.data(), nullptr);
}

// The n rows are laid out column by column with stride n. Each extra row repeats a starting row by
// i % d.n, so with two extra rows, rows d.n and d.n + 1 copy rows 0 and 1.
Result run(const cvdata::Data& d, const std::vector<double>& grid, const Call& c) {
  const int n = d.n + c.extra_rows;
  std::vector<double> mat(static_cast<std::size_t>(n) * cvdata::kNcol, 0.0);
  for (int col = 0; col < cvdata::kNcol; ++col) {
    for (int i = 0; i < n; ++i) mat[i + col * n] = d.mat[i % d.n + col * d.n];
  }
  Result r;
  r.foldvec.assign(n, -7);
  call_on(mat, n, d, grid, c, r);
  return r;
}

TEST(BootCrossValidation, EvaluationSettingsReturnFirstWithFoldsZero) {
  const cvdata::Data d = cvdata::make(kSubjects, 0.0);
  const std::vector<double> grid = cvdata::full_grid(d);
  // The last setting also has ntime 0 and the second has maxdepth 40, both of which are unusable
  // elsewhere. Their evaluation return shows that it comes before the argument checks.
  const std::vector<Call> calls = {{.gamma = -1, .alpha = 0.05, .nfold = 0},
                                   {.gamma = 0.3, .alpha = 1, .maxdepth = 40},
                                   {.gamma = -0.0, .alpha = 1},
                                   {.gamma = -1, .alpha = 1, .cvmode = -1, .ntime = 0}};
  for (const Call& c : calls) {
    fake_r_rng::script({});
    const Result r = run(d, grid, c);
    EXPECT_EQ(r.bestgamma, c.gamma);
    // On this return bestgamma echoes gamma and every fold is 0.
    EXPECT_EQ(r.foldvec, std::vector<int>(d.n, 0));
    EXPECT_EQ(fake_r_rng::counts().get, 0);
  }
}

TEST(BootCrossValidation, UnusableArgumentsReturnBeforeTheBracket) {
  const cvdata::Data d = cvdata::make(kSubjects, 0.0);
  const std::vector<double> grid = cvdata::full_grid(d);
  const std::vector<std::pair<std::string, Call>> calls = {{"nfold 0", {.nfold = 0}},
                                                           {"ntime 0", {.ntime = 0}},
                                                           {"ncol 2", {.ncol = 2}},
                                                           {"maxdepth 1", {.maxdepth = 1}},
                                                           {"maxdepth 32", {.maxdepth = 32}}};
  for (const auto& [what, c] : calls) {
    SCOPED_TRACE(what);
    fake_r_rng::script({});
    const Result r = run(d, grid, c);
    EXPECT_EQ(r.bestgamma, 123.5);
    // foldvec still holds -7 in every entry, so no fold was written.
    EXPECT_EQ(r.foldvec, std::vector<int>(d.n, -7));
    EXPECT_EQ(fake_r_rng::counts().get, 0);
  }
}

TEST(BootCrossValidation, TuneDrawsOnceAndRowsWithoutSubjectGetFoldZero) {
  const cvdata::Data d = cvdata::make(kSubjects, 0.0);
  const std::vector<double> grid = cvdata::full_grid(d);
  fake_r_rng::script(cvdata::round_robin(kSubjects, kFolds, 1));
  const Result r = run(d, grid, {.extra_rows = 2});
  EXPECT_EQ(fake_r_rng::counts().get, 1);
  EXPECT_EQ(fake_r_rng::counts().put, 1);
  EXPECT_EQ(fake_r_rng::counts().unif, kSubjects);
  // Row i belongs to subject i / kT, and the scripted deviates put subject s in fold s % 3 + 1.
  for (int i = 0; i < d.n; ++i) EXPECT_EQ(r.foldvec[i], (i / kT) % kFolds + 1);
  EXPECT_EQ(r.foldvec[d.n], 0);
  EXPECT_EQ(r.foldvec[d.n + 1], 0);
  bool in_grid = false;
  for (double g : grid) in_grid = in_grid || g == r.bestgamma;
  EXPECT_TRUE(in_grid);
}

// The reference run uses the same deviates that the interrupted and repeated runs use.
TEST(BootCrossValidation, InterruptStopsTheFoldLoopAfterStoringTheGeneratorState) {
  const cvdata::Data d = cvdata::make(kSubjects, 0.0);
  const std::vector<double> grid = cvdata::full_grid(d);
  const std::vector<double> deviates = cvdata::round_robin(kSubjects, kFolds, 1);
  fake_r_rng::script(deviates);
  const Result reference = run(d, grid, {});

  fake_r_rng::script(deviates);
  fake_r_rng::press_interrupt();
  // run is bypassed because its locals have destructors that the long jump would skip. stopped
  // lives in this frame, and call_on holds nothing to destroy.
  Result stopped;
  stopped.foldvec.assign(d.n, -7);
  const Call call;
  EXPECT_FALSE(fake_r_rng::at_top_level([&] { call_on(d.mat, d.n, d, grid, call, stopped); }));
  EXPECT_EQ(fake_r_rng::counts().signals, 1);
  // get and put are both 1, so the generator state was stored even though the loop stopped.
  EXPECT_EQ(fake_r_rng::counts().get, 1);
  EXPECT_EQ(fake_r_rng::counts().put, 1);
  EXPECT_EQ(stopped.bestgamma, 123.5);            // no fold finished
  EXPECT_EQ(stopped.foldvec, reference.foldvec);  // the folds were drawn before the loop

  // A later run on the same deviates matches the reference, so the interrupt left nothing behind
  // that changes later results.
  fake_r_rng::script(deviates);
  const Result again = run(d, grid, {});
  EXPECT_EQ(again.bestgamma, reference.bestgamma);
  EXPECT_EQ(again.foldvec, reference.foldvec);
}

}  // namespace
