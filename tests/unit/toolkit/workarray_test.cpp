// Work arrays: one byte for an empty request, and the two fatal exits with their messages.
#include "kelvora/workarray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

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
