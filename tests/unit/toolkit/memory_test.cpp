// What the machine can give a call. A cross-validation driver whose fold work at its depth exceeds
// it ends with the error that names the depth and the bytes, before it draws or obtains anything,
// and a single request beyond it fails as a refused allocation without reaching the allocator.
// Outside a registered routine neither is checked.
#include "kelvora/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kelvora/entry.h"
#include "kelvora/routines.h"
#include "kelvora/workarray.h"
#include "support/cv_data.h"
#include "support/diagnostic.h"
#include "support/failing_malloc.h"
#include "support/fake_r_rng.h"

namespace {

TEST(Memory, ADriverRefusesADepthBeyondTheMachineBeforeItDraws) {
  const cvdata::Data d = cvdata::make(12, 0.0);
  const int n = d.n, ncol = cvdata::kNcol, K = 3, T = cvdata::kT, D = 31, tune = 1,
            minchild = cvdata::kMinChild, minnode = cvdata::kMinNode;
  const double weight = 0.5, alpha = 1.0, minus1 = -1.0;
  const double grid[4] = {0.0, 1.0, 2.0, 0.0};  // read up to its first zero after the first
  std::vector<int> userfolds(n), foldvec(n, -7);
  for (int i = 0; i < n; ++i) userfolds[i] = (i / T) % K + 1;
  std::vector<double> r(7, -7.0);
  const std::uint64_t slots = (std::uint64_t{1} << D) - 1;
  struct Case {
    std::string name;
    std::uint64_t per_slot;  // the fold trees' split statistics and the pruning walk
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"crossvalidation_", 8 + 25,
       [&] {
         crossvalidation_(&minus1, &alpha, &tune, d.mat.data(), &n, &ncol, &K, &T, &D,
                          d.betatab1.data(), d.betatab2.data(), nullptr, nullptr, &minchild,
                          &minnode, &weight, cvdata::kVartype.data(), grid, &r[0], &r[1], nullptr);
       }},
      {"threetreesbootcrossvaridation_", 8 + 25,
       [&] {
         threetreesbootcrossvaridation_(&minus1, &alpha, &tune, d.mat.data(), &n, &ncol, &K, &T,
                                        &D, d.betatab1.data(), d.betatab2.data(), nullptr, nullptr,
                                        &minchild, &minnode, &weight, cvdata::kVartype.data(), grid,
                                        &r[0], foldvec.data(), nullptr);
       }},
      {"threetreesthreetreecv_", 3 * 8 + 25,
       [&] {
         threetreesthreetreecv_(&minus1, &alpha, &tune, d.mat.data(), d.mat.data(), d.mat.data(),
                                &n, &ncol, &K, &T, &D, d.betatab1.data(), d.betatab2.data(),
                                nullptr, nullptr, &minchild, &minnode, &weight,
                                cvdata::kVartype.data(), grid, grid, grid, &r[0], &r[1], &r[2],
                                &r[3], &r[4], &r[5], &r[6], userfolds.data(), userfolds.data(),
                                userfolds.data(), nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t need = c.per_slot * slots;
    if (kelvora::machine_capacity() >= need) GTEST_SKIP() << "this machine can give " << need;
    fake_r_rng::script({});
    const long held = failing_malloc::blocks_held();
    EXPECT_FALSE(fake_r_rng::at_top_level(c.call));
    EXPECT_EQ(fake_r_rng::counts().errors, 1);
    const std::string text = fake_r_rng::last_error();
    EXPECT_EQ(text.rfind("maxdepth 31 needs " + std::to_string(need) + " bytes of work (" +
                             std::to_string(c.per_slot) + " for each of its 2^31 - 1 node slots)",
                         0),
              0u)
        << text;
    EXPECT_EQ(fake_r_rng::counts().get, 0);
    EXPECT_EQ(failing_malloc::blocks_held(), held);
    EXPECT_EQ(r, std::vector<double>(7, -7.0));
    EXPECT_EQ(foldvec, std::vector<int>(n, -7));
  }
  // Outside a registered routine nothing is checked.
  kelvora::require_depth_work(31, 1000);
}

TEST(Memory, ARequestBeyondTheMachineIsRefusedBeforeTheAllocator) {
  // Twice what the machine can give now: what it gives moves a little from one reading to the next.
  const std::uint64_t twice = 2 * kelvora::machine_capacity();
  ASSERT_GT(twice, 0u);
  fake_r_rng::script({});
  const long before = failing_malloc::calls();
  EXPECT_FALSE(fake_r_rng::at_top_level([twice] {
    kelvora::registered_routine(
        [twice] { kelvora::WorkArray<char> w(static_cast<std::int64_t>(twice)); });
  }));
  EXPECT_EQ(failing_malloc::calls(), before);
  EXPECT_TRUE(diagnostic::is_allocation(fake_r_rng::last_error(), std::to_string(twice)))
      << fake_r_rng::last_error();
}

}  // namespace
