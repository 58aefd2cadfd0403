// The interrupt bridge asks R inside the library's work, under R's unwind protection: when nothing
// is pending, or a handler resumes R's interrupt, it returns; when R jumps (its interrupt, the
// error of a passed time limit), the jump is held as a HostJump, and resuming it later carries
// R's own condition on. An error of the library's reaches R with its text as the message, never
// as a format.
#include "kelvora/interrupt.h"

#include <gtest/gtest.h>

#include "kelvora/entry.h"
#include "support/fake_r_rng.h"

namespace {

// Asks once at R's top level with a continuation of its own, as an entry point does, and resumes
// a held jump after the catch; false when R jumped.
bool ask_and_resume(bool* held) {
  return fake_r_rng::at_top_level([held] {
    void* const token = kelvora::host_new_unwind_token();
    kelvora::active_unwind_token = token;
    void* jumped = nullptr;
    try {
      kelvora::host_check_interrupt();
    } catch (const kelvora::HostJump& jump) {
      jumped = jump.token;
    }
    kelvora::active_unwind_token = nullptr;
    *held = jumped == token;
    if (jumped != nullptr) kelvora::host_resume_jump(jumped);
    kelvora::host_release_unwind_token(token);
  });
}

TEST(InterruptBridge, ReturnsUnlessRJumpsAndThenHoldsRsOwnJump) {
  fake_r_rng::script({});
  bool held = true;
  EXPECT_TRUE(ask_and_resume(&held));
  EXPECT_FALSE(held);
  fake_r_rng::resume_interrupts();
  fake_r_rng::press_interrupt();
  EXPECT_TRUE(ask_and_resume(&held));  // a handler resumed R's interrupt
  EXPECT_FALSE(held);
  EXPECT_EQ(fake_r_rng::counts().signals, 1);
  EXPECT_EQ(fake_r_rng::counts().resumed, 0);

  fake_r_rng::script({});
  fake_r_rng::press_interrupt();
  EXPECT_FALSE(ask_and_resume(&held));
  EXPECT_TRUE(held);
  EXPECT_FALSE(fake_r_rng::interrupt_pending());
  EXPECT_EQ(fake_r_rng::counts().signals, 1);
  EXPECT_EQ(fake_r_rng::counts().errors, 0);

  fake_r_rng::pass_time_limit();
  EXPECT_FALSE(ask_and_resume(&held));
  EXPECT_TRUE(held);
  EXPECT_EQ(fake_r_rng::counts().errors, 1);
  EXPECT_STREQ(fake_r_rng::last_error(), fake_r_rng::kTimeLimit);
  EXPECT_EQ(fake_r_rng::counts().resumed, 2);
  EXPECT_EQ(fake_r_rng::counts().preserved, 0);
  EXPECT_EQ(fake_r_rng::counts().checks, 2);
}

TEST(ErrorBridge, HandsTheTextToRAsItIs) {
  fake_r_rng::script({});
  EXPECT_FALSE(fake_r_rng::at_top_level(
      [] { kelvora::host_signal_error("Error allocating 24 bytes: 100%% of %%d"); }));
  EXPECT_EQ(fake_r_rng::counts().errors, 1);
  EXPECT_STREQ(fake_r_rng::last_error(), "Error allocating 24 bytes: 100%% of %%d");
  EXPECT_EQ(fake_r_rng::counts().signals, 0);
}

}  // namespace
