// The boundary of the registered routines: a work array that cannot be obtained unwinds the
// routine's work, releasing everything it holds, and only then reaches the host as an error with
// the library's diagnostic; the process goes on and the next call gives the usual results. Every
// registered routine is made to fail at its first, its last and some other allocations.
#include "kelvora/entry.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kelvora/routines.h"
#include "kelvora/workarray.h"
#include "support/cv_data.h"
#include "support/diagnostic.h"
#include "support/failing_malloc.h"
#include "support/fake_r_rng.h"

namespace {

// The Probe's destructor records the error count when the routine's frame unwinds, so a recorded 0
// shows the work was released before the error reached the host. The refused array asks for 2^57
// doubles, which is 2^60 = 1152921504606846976 bytes, the figure the diagnostic must name.
TEST(RegisteredRoutine, ReleasesTheWorkBeforeRaisingTheError) {
  fake_r_rng::script({});
  struct Probe {
    int* errors_at_release;
    ~Probe() { *errors_at_release = fake_r_rng::counts().errors; }
  };
  // Stays -1 if Probe's destructor never runs, so the check below fails rather than passing by
  // default.
  int errors_at_release = -1;
  // Set false only if the refused allocation returns normally and the routine goes on past it.
  bool unwound = true;
  // R's error jumps past the entry point's frame: nothing in it may need a destructor, and the
  // sanitizer build reports the work array if it was not released before.
  EXPECT_FALSE(fake_r_rng::at_top_level([&] {
    kelvora::registered_routine([&] {
      Probe probe{&errors_at_release};
      kelvora::WorkArray<double> held(1000);
      // 2^57 elements of 8 bytes each cannot be obtained, so control must leave here and never
      // reach the next line.
      kelvora::WorkArray<double> refused(std::int64_t{1} << 57);
      unwound = false;
    });
  }));
  EXPECT_TRUE(unwound);
  // Zero errors at release means destructors in the routine ran before the single error counted
  // below was raised.
  EXPECT_EQ(errors_at_release, 0);
  EXPECT_EQ(fake_r_rng::counts().errors, 1);
  EXPECT_TRUE(diagnostic::is_allocation(fake_r_rng::last_error(), "1152921504606846976"))
      << fake_r_rng::last_error();
  EXPECT_EQ(fake_r_rng::counts().signals, 0);
  // A routine's interrupt scope still active after the error would mean the host error was raised
  // from inside it.
  EXPECT_EQ(kelvora::active_interrupt_scope, nullptr);  // the routine's scopes closed first
}

using RegisteredRoutineDeathTest = ::testing::Test;

// A failure caught inside a routine must not leave that handling installed: a later allocation
// outside any routine still ends the process with exit code 1. That allocation is 2^58 doubles, or
// 2^61 = 2305843009213693952 bytes, the number the message must carry.
TEST_F(RegisteredRoutineDeathTest, OutsideARoutineAFailureEndsTheProcessAgain) {
  // The threadsafe style re-executes the test binary for the child, so the death statement starts
  // from a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        fake_r_rng::script({});
        fake_r_rng::at_top_level([] {
          // This failure happens inside a routine, so it becomes an error that at_top_level
          // absorbs before the outer allocation runs.
          kelvora::registered_routine([] { kelvora::WorkArray<double> w(std::int64_t{1} << 57); });
        });
        kelvora::WorkArray<double> w(std::int64_t{1} << 58);
      },
      ::testing::ExitedWithCode(1), "Error allocating 2305843009213693952 bytes");
}

// ---------------------------------------------------------------------------------------------

constexpr int kSubjects = 12, kFolds = 3, kD = cvdata::kMaxDepth, kT = cvdata::kT;
// kNnodes is 2^kD - 1, the node count of a full binary tree of depth kD; a depth of 3 would give
// 7.
constexpr int kNcol = cvdata::kNcol, kNnodes = (1 << kD) - 1, kNcand = cvdata::kNcand;

// A registered routine called on small data, and everything it writes, as doubles.
struct Routine {
  const char* name;
  std::function<void()> call;  // writes only into storage obtained beforehand
  // Gathers everything the call writes into one vector, so two runs can be compared bit for bit.
  std::function<std::vector<double>()> outputs;
};

// Appends the double vectors and then the int vectors, in the order given; ({{1.5}}, {{2, 3}})
// gives [1.5, 2, 3]. Every int converts to double exactly.
std::vector<double> as_doubles(std::initializer_list<std::vector<double>> d,
                               std::initializer_list<std::vector<int>> i = {}) {
  std::vector<double> out;
  for (const auto& v : d) out.insert(out.end(), v.begin(), v.end());
  for (const auto& v : i) out.insert(out.end(), v.begin(), v.end());
  return out;
}

// A byte comparison counts NaNs in the same place as equal and tells -0.0 from 0.0. The sizes are
// checked first because memcmp reads x.size() elements of both vectors.
bool same_bits(const std::vector<double>& x, const std::vector<double>& y) {
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

// Inputs and output storage of every registered routine.
struct Fixture {
  // Three data sets from different second arguments feed the routines that take two or three data
  // sets at once.
  const cvdata::Data d = cvdata::make(kSubjects, 0.0), d2 = cvdata::make(kSubjects, 1.0),
                     d3 = cvdata::make(kSubjects, 2.0);
  // Every routine takes its scalars by pointer, so they are members with stable addresses that the
  // lambdas reach through this.
  const int n = d.n, ncol = kNcol, T = kT, D = kD, K = kFolds, minchild = cvdata::kMinChild,
            minnode = cvdata::kMinNode, tune = 1, threshold = -1, node = 1, level = 1;
  const double weight = 0.5, alpha = 1.0, minus1 = -1.0;
  const std::vector<int>& vartype = cvdata::kVartype;
  const std::vector<double> grid = cvdata::full_grid(d);
  const std::vector<double> grids[3] = {grid, cvdata::full_grid(d2), cvdata::full_grid(d3)};
  std::vector<int> userfolds = std::vector<int>(n);

  // The single tree of the whole data set, its root's rows and split.
  std::vector<int> nodemat = std::vector<int>(n * kD);
  // treemat holds 10 columns of kNnodes entries each; the constructor reads the root's entries of
  // columns 3 and 4.
  std::vector<double> splitstat = std::vector<double>(kNnodes),
                      treemat = std::vector<double>(kNnodes * 10);
  // These values are replaced by the constructor from the tree it grows.
  int rootonly = -1, covcol = 0, splitno = 0, nval = 0;
  std::vector<double> noderows = std::vector<double>(n * kNcol);

  // Outputs.
  std::vector<int> nm = std::vector<int>(n * kD), nm2 = std::vector<int>(n * kD),
                   iv = std::vector<int>(n), iv2 = std::vector<int>(n);
  std::vector<double> ss = std::vector<double>(kNnodes), tm = std::vector<double>(kNnodes * 10),
                      dv = std::vector<double>(n * kNcol), dv2 = std::vector<double>(n);
  // r has room for the seven results of threetreesthreetreecv_; the other cross-validation
  // routines use its first one or two entries.
  std::vector<double> g = std::vector<double>(kNcand + 1), r = std::vector<double>(7);
  int flag = 0;
  // Tree choice: 4 candidate trees, lists of 2 triples.
  const int E = 4, F = 2;
  // Candidate tree e occupies entries e*n through e*n+n-1 of fitmat and termmat.
  std::vector<double> fitmat = std::vector<double>(n * 4);
  std::vector<int> termmat = std::vector<int>(n * 4), idx = std::vector<int>(6 * 2);
  std::vector<double> err = std::vector<double>(5 * 2), div = std::vector<double>(5 * 2);

  Fixture() {
    // Each block of kT consecutive rows goes to one fold, cycling 1, 2, 3; with kT = 2, rows 0-1
    // go to fold 1, rows 2-3 to fold 2, rows 4-5 to fold 3 and rows 6-7 to fold 1 again.
    for (int i = 0; i < n; ++i) userfolds[i] = (i / kT) % kFolds + 1;
    // Grows the reference tree once, before any failure is armed; the pruning, prediction, split
    // and node routines read its nodemat, splitstat and rootonly.
    treegrowth_(&weight, &D, &minchild, &minnode, &alpha, &n, &ncol, &T, d.mat.data(),
                vartype.data(), d.betatab1.data(), d.betatab2.data(), nullptr, nullptr,
                nodemat.data(), splitstat.data(), &rootonly, treemat.data());
    // The root's entries: column 3 is used as a 1-based covariate column below, and column 4 as
    // its split number.
    covcol = static_cast<int>(treemat[3 * kNnodes]);
    splitno = static_cast<int>(treemat[4 * kNnodes]);
    noderows = d.mat;
    // nval counts the distinct values in the root's split column, found by taking the column's
    // slice of d.mat into a set.
    nval = static_cast<int>(
        std::set<double>(d.mat.begin() + (covcol - 1) * n, d.mat.begin() + covcol * n).size());
    for (int e = 0; e < E; ++e) {
      for (int i = 0; i < n; ++i) {
        // Candidate 0 copies the first column; the others add 0.1*e*(i % 5), so with e = 2 and i =
        // 3 the value rises by 0.6.
        fitmat[e * n + i] = d.mat[i] + 0.1 * e * (i % 5);
        // Gives candidate e a label from 0 to e+1 for each block of kT rows; candidate 0
        // alternates 0 and 1 block by block.
        termmat[e * n + i] = (i / kT + e) % (e + 2);
      }
    }
  }

  // Before every run each output is filled with -7, so values left from an earlier run cannot make
  // a failed or partial run match the reference.
  void clear() {
    for (auto* v : {&nm, &nm2, &iv, &iv2, &idx}) std::fill(v->begin(), v->end(), -7);
    for (auto* v : {&ss, &tm, &dv, &dv2, &g, &r, &err, &div}) std::fill(v->begin(), v->end(), -7.0);
    flag = -7;
  }

  // The lambdas capture this, so the Fixture must outlive the returned vector and stay where it
  // is.
  std::vector<Routine> routines() {
    const double* b1 = d.betatab1.data();
    const double* b2 = d.betatab2.data();
    const double* x = d.mat.data();
    // Adapts any routine with treegrowth_'s argument list; the inner lambda copies the function
    // pointer, since the outer lambda's parameter is gone once it returns.
    auto grow = [&](auto* routine) {
      return [this, routine, b1, b2, x] {
        routine(&weight, &D, &minchild, &minnode, &alpha, &n, &ncol, &T, x, vartype.data(), b1, b2,
                nullptr, nullptr, nm.data(), ss.data(), &flag, tm.data());
      };
    };
    auto grid_of = [&](auto* routine) {
      return [this, routine] {
        routine(&rootonly, &n, &alpha, &minus1, &tune, &D, nodemat.data(), splitstat.data(),
                g.data());
      };
    };
    auto prune = [&](auto* routine) {
      return [this, routine] {
        // Prunes the reference tree at the grid's second value.
        routine(&rootonly, &n, &grid[1], &threshold, &D, nodemat.data(), splitstat.data(),
                nm.data());
      };
    };
    auto predict = [&](auto* routine) {
      return [this, routine, x] {
        routine(&n, &T, &D, nullptr, nodemat.data(), x, dv2.data(), iv.data());
      };
    };
    auto splitvec = [&](auto* routine) {
      return [this, routine] {
        routine(noderows.data(), &n, nullptr, nullptr, nullptr, vartype.data(), nullptr, &covcol,
                &splitno, &nval, dv2.data(), iv.data());
      };
    };
    // The flag goes last, after the node matrix, so that a change in it also shows in the
    // comparison.
    const auto tree_out = [this] { return as_doubles({ss, tm}, {nm, {flag}}); };
    const auto grid_out = [this] { return g; };
    const auto pruned_out = [this] { return as_doubles({}, {nm}); };
    const auto predict_out = [this] { return as_doubles({dv2}, {iv}); };
    return {
        {"treegrowth_", grow(treegrowth_), tree_out},
        {"threetreestreegrowth_", grow(threetreestreegrowth_), tree_out},
        {"cvtreepruning_", grid_of(cvtreepruning_), grid_out},
        {"threetreescvtreepruning_", grid_of(threetreescvtreepruning_), grid_out},
        {"threetreesbootcvtreepruning_", grid_of(threetreesbootcvtreepruning_), grid_out},
        {"gammatreepruning_", prune(gammatreepruning_), pruned_out},
        {"threetreesgammatreepruning_", prune(threetreesgammatreepruning_), pruned_out},
        {"treepredict_", predict(treepredict_), predict_out},
        {"threetreestreepredict_", predict(threetreestreepredict_), predict_out},
        {"splitvec_", splitvec(splitvec_), predict_out},
        {"threetreessplitvec_", splitvec(threetreessplitvec_), predict_out},
        {"nodedata_",
         [this, x] {
           // Copies the rows of node 1 at level 1 of the reference tree into dv.
           nodedata_(x, &n, &ncol, &node, &level, nullptr, nodemat.data(), &n, dv.data());
         },
         [this] { return dv; }},
        {"threetreesnodedata_",
         [this, x] {
           threetreesnodedata_(x, &n, &ncol, &node, &level, nodemat.data(), &n, dv.data());
         },
         [this] { return dv; }},
        {"threetreesbootstrap_",
         [this, x] {
           const int ndraw = kSubjects;
           threetreesbootstrap_(&n, &ndraw, &ncol, x, &T, dv.data(), iv.data());
         },
         [this] { return as_doubles({dv}, {iv}); }},
        {"threetreesboottreegrowth_",
         [this, b1, b2, x] {
           threetreesboottreegrowth_(nm.data(), nm2.data(), ss.data(), &flag, &n, &ncol, x,
                                     vartype.data(), &weight, b1, b2, nullptr, nullptr, &T,
                                     &minchild, d2.mat.data(), &n, &alpha, &D, &minnode);
         },
         [this] {
           return as_doubles({ss}, {nm, nm2, {flag}});
         }},
        {"threetreesbootgammatreepruning_",
         [this] {
           const int exact = 1;
           // The same reference tree is passed as both trees.
           threetreesbootgammatreepruning_(&rootonly, &n, &n, &grid[1], &exact, &D, nodemat.data(),
                                           nodemat.data(), splitstat.data(), nm.data(), nm2.data());
         },
         [this] {
           return as_doubles({}, {nm, nm2});
         }},
        {"threetreesboottreepredict_",
         [this, x] {
           threetreesboottreepredict_(&n, &n, &T, &D, nodemat.data(), nodemat.data(), x,
                                      d2.mat.data(), nullptr, dv2.data(), iv.data());
         },
         predict_out},
        {"threetreestreechoice_",
         [this, x] {
           threetreestreechoice_(fitmat.data(), termmat.data(), &n, &E, &T, x, nullptr, &F,
                                 idx.data(), err.data(), div.data());
         },
         [this] {
           return as_doubles({err, div}, {idx});
         }},
        {"crossvalidation_",
         [this, b1, b2, x] {
           crossvalidation_(&minus1, &alpha, &tune, x, &n, &ncol, &K, &T, &D, b1, b2, nullptr,
                            nullptr, &minchild, &minnode, &weight, vartype.data(), grid.data(),
                            &r[0], &r[1], nullptr);
         },
         [this] { return r; }},
        {"threetreesbootcrossvaridation_",
         [this, b1, b2, x] {
           threetreesbootcrossvaridation_(&minus1, &alpha, &tune, x, &n, &ncol, &K, &T, &D, b1, b2,
                                          nullptr, nullptr, &minchild, &minnode, &weight,
                                          vartype.data(), grid.data(), &r[0], iv.data(), nullptr);
         },
         [this] { return as_doubles({r}, {iv}); }},
        {"threetreesthreetreecv_",
         [this, b1, b2, x] {
           threetreesthreetreecv_(&minus1, &alpha, &tune, x, d2.mat.data(), d3.mat.data(), &n,
                                  &ncol, &K, &T, &D, b1, b2, nullptr, nullptr, &minchild, &minnode,
                                  &weight, vartype.data(), grids[0].data(), grids[1].data(),
                                  grids[2].data(), &r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6],
                                  userfolds.data(), userfolds.data(), userfolds.data(), nullptr);
         },
         [this] { return r; }},
    };
  }
};

// Allocations 0..total-1 of a call to fail in turn: the first few, the last, and some evenly
// between (inside the fold loops of the drivers, say).
std::vector<long> allocations_to_fail(long total) {
  std::set<long> k;
  // The min keeps indices below total when a call makes fewer than six allocations.
  for (long i = 0; i < std::min(total, 6L); ++i) k.insert(i);
  // For total = 20, these add 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16, 18, and with 0-5 and the 19
  // below the set gives 16 indices with no repeats. A total of 0 gives none.
  for (long i = 1; i <= 12 && total > 0; ++i) k.insert(total * i / 13);
  if (total > 0) k.insert(total - 1);
  return {k.begin(), k.end()};
}

TEST(RegisteredRoutine, EveryOneReportsAFailedAllocationAndRunsAgain) {
  Fixture fx;
  // A tree that stopped at its root would give the node, split and pruning routines nothing beyond
  // it to work on.
  ASSERT_EQ(fx.rootonly, 0);
  std::vector<Routine> routines = fx.routines();
  std::set<std::string> names;
  for (const Routine& r : routines) names.insert(r.name);
  const std::set<std::string> registered(std::begin(kelvora::registration::kRegisteredEntries),
                                         std::end(kelvora::registration::kRegisteredEntries));
  // Comparing as sets means a registered routine missing from the list, or a listed name not
  // registered, fails here.
  EXPECT_EQ(names, registered);

  const std::vector<double> deviates = cvdata::round_robin(kSubjects, kFolds, 4);
  for (const Routine& routine : routines) {
    SCOPED_TRACE(routine.name);
    fx.clear();
    fake_r_rng::script(deviates);
    // With -1 this run is the reference: its outputs are kept and calls() afterwards gives the
    // number of allocations the routine makes.
    failing_malloc::fail_after(-1);
    ASSERT_TRUE(fake_r_rng::at_top_level(routine.call));
    const long total = failing_malloc::calls();
    const std::vector<double> reference = routine.outputs();
    // The node copy needs no work array; every other routine obtains some.
    EXPECT_EQ(total == 0, std::string(routine.name).ends_with("nodedata_"));
    for (long k : allocations_to_fail(total)) {
      fx.clear();
      fake_r_rng::script(deviates);
      failing_malloc::fail_after(k);
      const bool returned = fake_r_rng::at_top_level(routine.call);
      // ASSERT stops this routine's checks at the first index k for which disarm reports false,
      // naming k.
      ASSERT_TRUE(failing_malloc::disarm()) << "allocation " << k;
      EXPECT_FALSE(returned);
      ASSERT_EQ(fake_r_rng::counts().errors, 1);
      EXPECT_TRUE(diagnostic::is_allocation(fake_r_rng::last_error())) << fake_r_rng::last_error();
      EXPECT_EQ(fake_r_rng::counts().signals, 0);
    }
    // The next call runs to its end as usual.
    fx.clear();
    fake_r_rng::script(deviates);
    EXPECT_TRUE(fake_r_rng::at_top_level(routine.call));
    // Bit-identical outputs after the failed runs show that none of them left state behind that
    // changes a later call.
    EXPECT_TRUE(same_bits(routine.outputs(), reference));
  }
}

// The entry point makes its continuation for R's jumps before anything else: when R cannot (its
// heap is full), R's error leaves no scope open and nothing held, and the next call runs.
TEST(RegisteredRoutine, EveryOneEndsWithRsErrorWhenRCannotMakeItsContinuation) {
  Fixture fx;
  const std::vector<double> deviates = cvdata::round_robin(kSubjects, kFolds, 4);
  for (const Routine& routine : fx.routines()) {
    SCOPED_TRACE(routine.name);
    fx.clear();
    fake_r_rng::script(deviates);
    ASSERT_TRUE(fake_r_rng::at_top_level(routine.call));
    const std::vector<double> reference = routine.outputs();
    fx.clear();
    fake_r_rng::script(deviates);
    // Arms the refusal before the call, so the entry point's first step, making the continuation,
    // is the one that fails.
    fake_r_rng::refuse_unwind_cont();
    // The baseline excludes blocks held before the call, so the comparison after it sees only what
    // this call leaks.
    const long held = failing_malloc::blocks_held();
    EXPECT_FALSE(fake_r_rng::at_top_level(routine.call));
    EXPECT_EQ(failing_malloc::blocks_held(), held);
    EXPECT_STREQ(fake_r_rng::last_error(), fake_r_rng::kNoMemory);
    // No state was fetched, because the error came before the routine's work began.
    EXPECT_EQ(fake_r_rng::counts().get, 0);
    EXPECT_EQ(kelvora::active_interrupt_scope, nullptr);
    EXPECT_EQ(kelvora::active_unwind_token, nullptr);
    EXPECT_FALSE(kelvora::in_failure_scope());
    fx.clear();
    fake_r_rng::script(deviates);
    EXPECT_TRUE(fake_r_rng::at_top_level(routine.call));
    EXPECT_TRUE(same_bits(routine.outputs(), reference));
    // Counted after a normal run: nothing is left preserved with R once the call returns.
    EXPECT_EQ(fake_r_rng::counts().preserved, 0);
  }
}

// R refuses the generator's state (a malformed or locked .Random.seed) by long-jumping out of its
// fetch or its store. Every routine that draws must let R's own error through only after its
// work has unwound: its work arrays released, its scopes closed, R's continuation released.
TEST(RegisteredRoutine, EveryDrawingRoutineLetsARefusedStateThroughHoldingNothing) {
  Fixture fx;
  const std::vector<double> deviates = cvdata::round_robin(kSubjects, kFolds, 4);
  const std::set<std::string> drawing = {"crossvalidation_", "threetreesbootcrossvaridation_",
                                         "threetreesthreetreecv_", "threetreesbootstrap_"};
  int seen = 0;
  for (const Routine& routine : fx.routines()) {
    if (!drawing.contains(routine.name)) continue;
    ++seen;
    SCOPED_TRACE(routine.name);
    fx.clear();
    fake_r_rng::script(deviates);
    ASSERT_TRUE(fake_r_rng::at_top_level(routine.call));
    const std::vector<double> reference = routine.outputs();
    // Each routine is refused once at the fetch and once at the store, with a clean rerun after
    // each.
    for (void (*refuse)() : {fake_r_rng::refuse_fetch, fake_r_rng::refuse_store}) {
      fx.clear();
      fake_r_rng::script(deviates);
      refuse();
      const long held = failing_malloc::blocks_held();
      EXPECT_FALSE(fake_r_rng::at_top_level(routine.call));
      EXPECT_EQ(failing_malloc::blocks_held(), held);
      EXPECT_EQ(fake_r_rng::counts().errors, 1);
      EXPECT_STREQ(fake_r_rng::last_error(), fake_r_rng::kRefusal);
      // The error passes through the entry point's continuation once and is then resumed to the
      // host.
      EXPECT_EQ(fake_r_rng::counts().resumed, 1);
      EXPECT_EQ(fake_r_rng::counts().preserved, 0);
      EXPECT_EQ(kelvora::active_interrupt_scope, nullptr);
      // The session goes on: the next call draws and gives the same outputs.
      fx.clear();
      fake_r_rng::script(deviates);
      EXPECT_TRUE(fake_r_rng::at_top_level(routine.call));
      EXPECT_TRUE(same_bits(routine.outputs(), reference));
      EXPECT_EQ(fake_r_rng::counts().preserved, 0);
    }
  }
  // Every name in the drawing list was found among the routines, so none of them drops out of this
  // test unnoticed.
  EXPECT_EQ(seen, static_cast<int>(drawing.size()));
}

}  // namespace
