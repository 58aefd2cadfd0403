// The weakest-link walk ends when a cut changes nothing: a node matrix that holds a node outside
// its level's column makes the census find a link that the cut cannot remove. Every loop over
// the walk (pruning at gamma, the gamma grid, the fold best pruning) then returns the current
// tree instead of repeating the same step for ever.
#include "engine/prunestep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/bestprune.h"
#include "engine/pruning.h"

namespace {

using kelvora::PruneWalk;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The grown two-level matrix (1, 3) passed with its columns shifted: node 3 in column 1.
const std::vector<int> kShifted = {3, 1};
const std::vector<double> kShiftedStat = {0.0, 0.0, 0.0};

// D = 3, rows (1,2,4), (1,2,5), (1,3,0), (1,5,3): node 5 sits in column 2 and leads on to 3.
// Its link (0.5) is the weakest; the first cut clears its statistic but no row passes node 5 in
// column 3, so the second cut (link 0 now) changes nothing.
const std::vector<int> kStray = {1, 1, 1, 1, 2, 2, 3, 5, 4, 5, 0, 3};
const std::vector<double> kStrayStat = {4.0, 1.0, 3.0, 0.0, 0.5, 0.0, 0.0};

TEST(PruneWalk, CutThatChangesNothingStallsTheWalk) {
  PruneWalk walk(kShifted.data(), 1, 2, kShiftedStat.data());
  ASSERT_TRUE(walk.census());
  std::int64_t v = 0;
  double g = -1.0;
  walk.weakest(&v, &g);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(g, 0.0);
  EXPECT_FALSE(walk.cut(v));
  // Every later census says there is nothing to cut, whether the caller looked at cut() or not.
  EXPECT_FALSE(walk.census());
  EXPECT_EQ(walk.ntotal(), 2);
  EXPECT_EQ(std::vector<int>(walk.tree(), walk.tree() + 2), kShifted);

  // A cut that only clears a statistic is a change; the next one, with nothing left, is not.
  PruneWalk stray(kStray.data(), 4, 3, kStrayStat.data());
  ASSERT_TRUE(stray.census());
  stray.weakest(&v, &g);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(g, 0.5);
  EXPECT_TRUE(stray.cut(v));
  ASSERT_TRUE(stray.census());
  stray.weakest(&v, &g);
  EXPECT_EQ(v, 5);
  EXPECT_FALSE(stray.cut(v));
}

TEST(PruneWalk, StatisticsAreComparedBitForBit) {
  // A NaN that a cut copies is unchanged (a value comparison would call it a change for ever);
  // a NaN or -0.0 that the cut clears is a change, once.
  struct Case {
    std::vector<double> stat;
    int changes;  // cuts that change something before the walk stalls
  };
  const Case cases[] = {{{0.0, kNaN, 0.0}, 0}, {{0.0, 0.0, kNaN}, 1}, {{0.0, 0.0, -0.0}, 1}};
  for (const auto& c : cases) {
    PruneWalk walk(kShifted.data(), 1, 2, c.stat.data());
    int changes = 0;
    while (walk.census()) {
      std::int64_t v = 0;
      double g = 0.0;
      walk.weakest(&v, &g);
      if (!walk.cut(v)) break;
      ASSERT_LT(++changes, 5);
    }
    EXPECT_EQ(changes, c.changes) << c.stat[1] << " " << c.stat[2];
  }
}

TEST(PruneWalk, EveryLoopReturnsTheCurrentTree) {
  std::vector<int> out(2, -5);
  for (int mode : {-1, 1}) {
    for (double gamma : {1.0, 0.5, 100.0, kNaN}) {
      out.assign(2, -5);
      kelvora::prune_at_gamma(0, 1, gamma, mode, true, 2, kShifted.data(), kShiftedStat.data(),
                              out.data());
      EXPECT_EQ(out, kShifted) << "mode " << mode << " gamma " << gamma;
    }
  }
  std::vector<double> grid(2, -5.0);
  kelvora::gamma_grid(0, 1, 1.0, -1.0, 1, 2, kShifted.data(), kShiftedStat.data(), grid.data());
  EXPECT_EQ(grid, (std::vector<double>{0.0, 0.0}));

  // After one real step: pruning returns the tree of that step (the node matrix is unchanged by
  // it), the grid records that step only.
  std::vector<int> pruned(12, -5);
  kelvora::prune_at_gamma(0, 4, 10.0, -1, true, 3, kStray.data(), kStrayStat.data(), pruned.data());
  EXPECT_EQ(pruned, kStray);
  grid.assign(3, -5.0);
  kelvora::gamma_grid(0, 4, 1.0, -1.0, 1, 3, kStray.data(), kStrayStat.data(), grid.data());
  EXPECT_EQ(grid, (std::vector<double>{0.0, 0.5, 0.0}));

  // Fold best pruning: one step recorded, the stalled one not; the grid maps onto them.
  std::vector<double> data(4 * 4, 1.0);  // response, id, time 1, covariate
  for (int i = 0; i < 4; ++i) data[i] = i;
  const std::vector<double> fgrid = {0.0, 0.4, 0.6};
  std::vector<double> loss(3, -5.0), r2(3, -5.0);
  kelvora::best_pruning(4, 4, 3, kStray.data(), kStray.data(), kStrayStat.data(), 1, data.data(),
                        data.data(), fgrid.data(), loss.data(), r2.data());
  EXPECT_EQ(loss[1], loss[0]);  // 0.4 < the link 0.5: unpruned
  EXPECT_EQ(loss[2], loss[0]);  // 0.6: after the step, which moved no row
  for (double x : loss) EXPECT_TRUE(std::isfinite(x));
}

}  // namespace
