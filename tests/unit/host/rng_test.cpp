// The bridge hands R's deviates through unchanged, one per call, and brackets nothing itself.
#include <gtest/gtest.h>

#include "support/fake_r_rng.h"

extern "C" void getrngstate_();
extern "C" void putrngstate_();
extern "C" void unifrand_(double* u);

TEST(RandomBridge, PassesSuccessiveDeviatesUnchanged) {
  const std::vector<double> deviates = {0.5, 1e-300, 0.9999999999999999, 0.25};
  fake_r_rng::script(deviates);
  getrngstate_();
  double out[3] = {-1.0, -1.0, -1.0};
  for (double d : deviates) {
    unifrand_(&out[1]);
    EXPECT_EQ(out[1], d);
  }
  putrngstate_();
  EXPECT_EQ(out[0], -1.0);  // writes one double and nothing around it
  EXPECT_EQ(out[2], -1.0);
  EXPECT_EQ(fake_r_rng::counts().get, 1);
  EXPECT_EQ(fake_r_rng::counts().put, 1);
  EXPECT_EQ(fake_r_rng::counts().unif, 4);
  EXPECT_EQ(fake_r_rng::remaining(), 0u);
}
