// The interrupt bridge asks R under a top-level context of its own: a pending interrupt makes R's
// check long-jump, and the jump ends there, so the bridge always returns to its caller. The
// interrupt is consumed by the question; raising it is a separate call. An error reaches R with
// its text as the message, never as a format.
#include "kelvora/interrupt.h"

#include <gtest/gtest.h>

#include "kelvora/entry.h"
#include "support/fake_r_rng.h"

TEST(InterruptBridge, AsksWithoutJumpingPastTheCaller) {
  fake_r_rng::script({});
  EXPECT_FALSE(kelvora::host_interrupt_pending());
  fake_r_rng::press_interrupt();
  EXPECT_TRUE(kelvora::host_interrupt_pending());
  EXPECT_FALSE(fake_r_rng::interrupt_pending());
  EXPECT_FALSE(kelvora::host_interrupt_pending());
  EXPECT_EQ(fake_r_rng::counts().toplevel, 3);
  EXPECT_EQ(fake_r_rng::counts().checks, 3);
  EXPECT_EQ(fake_r_rng::counts().signals, 0);
  kelvora::host_signal_interrupt();
  EXPECT_EQ(fake_r_rng::counts().signals, 1);
}

TEST(ErrorBridge, HandsTheTextToRAsItIs) {
  fake_r_rng::script({});
  EXPECT_FALSE(fake_r_rng::at_top_level(
      [] { kelvora::host_signal_error("Error allocating 24 bytes: 100%% of %%d"); }));
  EXPECT_EQ(fake_r_rng::counts().errors, 1);
  EXPECT_STREQ(fake_r_rng::last_error(), "Error allocating 24 bytes: 100%% of %%d");
  EXPECT_EQ(fake_r_rng::counts().signals, 0);
}
