// Work arrays: one byte for an empty request, the two diagnostics, and what becomes of them:
// outside a failure scope they end the process, inside one they are thrown with the same text.
#include "kelvora/workarray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "support/diagnostic.h"
#include "support/failing_malloc.h"

TEST(WorkArray, EmptyRequestGetsOneByte) {
  EXPECT_EQ(kelvora::work_bytes(0, sizeof(double)), 1u);
  EXPECT_EQ(kelvora::work_bytes(-5, sizeof(int)), 1u);
  EXPECT_EQ(kelvora::work_bytes(3, sizeof(double)), 24u);
  kelvora::WorkArray<double> w(0);
  EXPECT_NE(w.data(), nullptr);
  EXPECT_EQ(w.size(), 0);
}

TEST(WorkArray, LargeCountsUseSixtyFourBits) {
  // 2^31 doubles: more than a 32-bit count could express in bytes.
  EXPECT_EQ(kelvora::work_bytes(std::int64_t{1} << 31, sizeof(double)),
            (std::size_t{1} << 34));
}

using WorkArrayDeathTest = ::testing::Test;

TEST_F(WorkArrayDeathTest, FailedAllocationExitsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 2^60 bytes is a valid size that no machine here can provide.
  EXPECT_EXIT({ kelvora::WorkArray<double> w(std::int64_t{1} << 57); },
              ::testing::ExitedWithCode(1),
              "kelvora_program[^\n]*\nError allocating 1152921504606846976 bytes: .+");
}

TEST_F(WorkArrayDeathTest, OverflowingSizeExitsWithStatusTwo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT({ kelvora::WorkArray<double> w(std::numeric_limits<std::int64_t>::max() / 4); },
              ::testing::ExitedWithCode(2),
              "Integer overflow when calculating the amount of memory to allocate");
}

// The text of the diagnostic a work array of `count` doubles throws inside a scope, with its exit
// status, or "" when it was obtained.
std::pair<std::string, int> thrown(std::int64_t count) {
  kelvora::FailureScope scope;
  try {
    kelvora::WorkArray<double> w(count);
  } catch (const kelvora::AllocationFailure& failure) {
    return {failure.text(), failure.status()};
  }
  return {"", 0};
}

TEST(WorkArray, InsideAFailureScopeTheDiagnosticIsThrownWithItsText) {
  // A size no machine here provides, and a small request that the system refuses.
  const auto [huge, status_huge] = thrown(std::int64_t{1} << 57);
  EXPECT_TRUE(diagnostic::is_allocation(huge, "1152921504606846976")) << huge;
  EXPECT_EQ(status_huge, 1);
  failing_malloc::fail_after(0);
  const auto [small, status_small] = thrown(3);
  ASSERT_TRUE(failing_malloc::disarm());
  EXPECT_TRUE(diagnostic::is_allocation(small, "24")) << small;
  EXPECT_TRUE(small.ends_with(": Cannot allocate memory")) << small;
  EXPECT_EQ(status_small, 1);
  const auto [overflow, status_overflow] = thrown(std::numeric_limits<std::int64_t>::max() / 4);
  EXPECT_EQ(overflow, "Integer overflow when calculating the amount of memory to allocate");
  EXPECT_EQ(status_overflow, 2);
  EXPECT_EQ(thrown(3).first, "");
}

TEST_F(WorkArrayDeathTest, AClosedScopeLeavesFailuresFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        { kelvora::FailureScope inner; }
        kelvora::WorkArray<double> w(std::int64_t{1} << 57);
      },
      ::testing::ExitedWithCode(1), "Error allocating 1152921504606846976 bytes");
}
