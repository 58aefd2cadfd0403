// Interrupts of long calls: polls count cheaply and ask the host at most once per interval, only
// inside a guarded call; an interrupt unwinds the work, releasing what it holds, and the host's
// interrupt is raised after that, at the entry point. Growth and cross-validation stop that way
// and the next call gives the results a call without an interrupt gives.
#include "kelvora/interrupt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kelvora/entry.h"
#include "kelvora/routines.h"
#include "kelvora/workarray.h"
#include "support/fake_r_rng.h"

namespace {

using kelvora::InterruptScope;

TEST(Interrupt, PollsAskTheHostOncePerStrideAndInterval) {
  fake_r_rng::script({});
  fake_r_rng::resume_interrupts();  // a handler resumes: every check returns
  {
    InterruptScope scope(std::chrono::hours(1));
    for (std::uint32_t i = 1; i < InterruptScope::kStride; ++i) kelvora::poll_interrupt();
    EXPECT_EQ(fake_r_rng::counts().checks, 0);
    kelvora::poll_interrupt();  // the first clock reading asks
    EXPECT_EQ(fake_r_rng::counts().checks, 1);
    for (std::uint32_t i = 0; i < 10 * InterruptScope::kStride; ++i) kelvora::poll_interrupt();
    kelvora::check_interrupt();
    EXPECT_EQ(fake_r_rng::counts().checks, 1);  // within the interval: the clock only
    {
      InterruptScope inner(std::chrono::nanoseconds(0));
      for (std::uint32_t i = 0; i < 3 * InterruptScope::kStride; ++i) kelvora::poll_interrupt();
      kelvora::check_interrupt();
      EXPECT_EQ(fake_r_rng::counts().checks, 5);
    }
    kelvora::check_interrupt();  // the outer scope is back, with its interval
    EXPECT_EQ(fake_r_rng::counts().checks, 5);
    fake_r_rng::press_interrupt();
    kelvora::check_interrupt();  // not asked yet
    EXPECT_EQ(fake_r_rng::counts().signals, 0);
    InterruptScope eager(std::chrono::nanoseconds(0));
    kelvora::check_interrupt();
    EXPECT_EQ(fake_r_rng::counts().signals, 1);
  }
  // Outside any guarded call nothing asks, so nothing can be unwound.
  fake_r_rng::press_interrupt();
  for (std::uint32_t i = 0; i < 5 * InterruptScope::kStride; ++i) kelvora::poll_interrupt();
  kelvora::check_interrupt();
  EXPECT_EQ(fake_r_rng::counts().checks, 6);
  EXPECT_TRUE(fake_r_rng::interrupt_pending());
  EXPECT_EQ(fake_r_rng::counts().signals, 1);
}

// Loops over node slots and rows run in blocks with a poll after each: every unit once, in the
// plain loop's order, and a copy between overlapping ranges gives memmove's result either way.
TEST(Interrupt, BlockedLoopsVisitInOrderPollAndCopyAsMemmove) {
  fake_r_rng::script({});
  fake_r_rng::resume_interrupts();
  const std::int64_t n = 5 * kelvora::kPollBlock + 3;
  {
    InterruptScope eager(std::chrono::nanoseconds(0));
    std::vector<std::int64_t> seen;
    kelvora::for_blocks(7, 7 + n, [&](std::int64_t b, std::int64_t e) {
      EXPECT_LE(e - b, kelvora::kPollBlock);
      for (std::int64_t i = b; i < e; ++i) seen.push_back(i);
    });
    ASSERT_EQ(static_cast<std::int64_t>(seen.size()), n);
    for (std::int64_t i = 0; i < n; ++i) ASSERT_EQ(seen[i], 7 + i);
    kelvora::for_blocks(3, 3, [](std::int64_t, std::int64_t) { ADD_FAILURE() << "empty range"; });
    // Six polls, one a block, and every stride of polls asks.
    const int before = fake_r_rng::counts().checks;
    for (std::uint32_t k = 0; k < InterruptScope::kStride; ++k) {
      kelvora::for_blocks(0, n, [](std::int64_t, std::int64_t) {});
    }
    EXPECT_EQ(fake_r_rng::counts().checks - before, 6);
  }
  std::vector<int> base(3 * n);
  for (std::int64_t i = 0; i < 3 * n; ++i) base[i] = static_cast<int>(i * 7 + 1);
  // Destination after, before, equal to and apart from the source.
  for (std::int64_t shift : {std::int64_t{1}, kelvora::kPollBlock + 5, std::int64_t{-1},
                             -kelvora::kPollBlock - 5, std::int64_t{0}, n}) {
    std::vector<int> blocked = base, plain = base;
    const std::int64_t from = n, to = n + shift;
    kelvora::move_in_blocks(blocked.data() + to, blocked.data() + from, n);
    std::memmove(plain.data() + to, plain.data() + from, n * sizeof(int));
    EXPECT_EQ(blocked, plain) << "shift " << shift;
  }
  std::vector<double> a(n, 1.5), b(n, 1.5);
  EXPECT_TRUE(kelvora::same_bytes_in_blocks(a.data(), b.data(), n));
  b[n - 1] = -0.0;
  a[n - 1] = 0.0;  // equal values, other bits
  EXPECT_FALSE(kelvora::same_bytes_in_blocks(a.data(), b.data(), n));
}

// R's interrupt, and R's error of a passed time limit, both jump out of the check: the jump is
// resumed only once the work has unwound and released what it held, and the next call runs.
TEST(Interrupt, GuardReleasesEverythingBeforeResumingRsJump) {
  for (void (*raise)() : {fake_r_rng::press_interrupt, fake_r_rng::pass_time_limit}) {
    fake_r_rng::script({});
    struct Probe {
      int* resumed_at_release;
      ~Probe() { *resumed_at_release = fake_r_rng::counts().resumed; }
    };
    int resumed_at_release = -1;
    bool unwound = true;
    EXPECT_FALSE(fake_r_rng::at_top_level([&] {
      kelvora::interruptible([&] {
        Probe probe{&resumed_at_release};
        kelvora::WorkArray<double> work(1000);  // the sanitizer build reports it if it leaks
        raise();
        kelvora::check_interrupt();
        unwound = false;
      });
    }));
    EXPECT_TRUE(unwound);
    EXPECT_EQ(resumed_at_release, 0);
    EXPECT_EQ(fake_r_rng::counts().resumed, 1);
    EXPECT_EQ(fake_r_rng::counts().preserved, 0);
    EXPECT_EQ(kelvora::active_interrupt_scope, nullptr);
    EXPECT_EQ(fake_r_rng::counts().errors, raise == fake_r_rng::pass_time_limit ? 1 : 0);

    int runs = 0;
    EXPECT_TRUE(fake_r_rng::at_top_level([&] {
      kelvora::interruptible([&] {
        ++runs;
        kelvora::check_interrupt();
      });
    }));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(fake_r_rng::counts().resumed, 1);
  }
}

// 27 subjects at 3 times with one nominal covariate of 9 categories: 255 candidate splits at the
// root, more than one stride of polls.
struct Nominal {
  static constexpr int kSubjects = 27, kT = 3;
  int n = kSubjects * kT, ncol = 4, maxdepth = 3, minchild = 1, minnode = 1, rowmult = 1;
  double weight = 0.5, alpha = 1.0;
  std::vector<double> data, b1, b2;
  std::vector<int> vartype{2};
  Nominal() : data(static_cast<std::size_t>(n) * 4) {
    for (int s = 0; s < kSubjects; ++s) {
      for (int t = 1; t <= kT; ++t) {
        const int i = s * kT + t - 1;
        const int cat = s % 9 + 1;
        data[i] = t * (cat % 3) + std::sin(3.1 * s + 1.7 * t);
        data[i + n] = s + 1;
        data[i + 2 * n] = t;
        data[i + 3 * n] = cat;
      }
    }
    for (int k = 1; k <= kSubjects - 2; ++k) b1.push_back(std::beta(0.5, k / 2.0));
    for (int k = 1; k <= (kT - 1) * (kSubjects - 2); ++k) b2.push_back(std::beta(1.0, k / 2.0));
  }
};

struct Grown {
  std::vector<int> nodemat;
  std::vector<double> splitstat, treemat;
  int rootonly = -3;
  bool operator==(const Grown&) const = default;
};

Grown fresh(const Nominal& d) {
  return {std::vector<int>(static_cast<std::size_t>(d.n) * d.maxdepth, -3),
          std::vector<double>(7, -3.0), std::vector<double>(70, -3.0)};
}

// Grows into g, which the caller owns: R's interrupt long-jumps past this frame.
void grow_into(const Nominal& d, Grown& g) {
  treegrowth_(&d.weight, &d.maxdepth, &d.minchild, &d.minnode, &d.alpha, &d.n, &d.ncol, &d.rowmult,
              d.data.data(), d.vartype.data(), d.b1.data(), d.b2.data(), nullptr, nullptr,
              g.nodemat.data(), g.splitstat.data(), &g.rootonly, g.treemat.data());
}

Grown grow(const Nominal& d) {
  Grown g = fresh(d);
  grow_into(d, g);
  return g;
}

TEST(Interrupt, GrowthStopsAndTheNextCallGivesTheUninterruptedTree) {
  const Nominal d;
  fake_r_rng::script({});
  const Grown reference = grow(d);
  ASSERT_EQ(reference.rootonly, 0);
  EXPECT_GE(fake_r_rng::counts().checks, 1);  // the growth did ask
  EXPECT_EQ(fake_r_rng::counts().signals, 0);

  fake_r_rng::press_interrupt();
  Grown stopped = fresh(d);
  EXPECT_FALSE(fake_r_rng::at_top_level([&] { grow_into(d, stopped); }));
  EXPECT_EQ(fake_r_rng::counts().signals, 1);
  EXPECT_EQ(fake_r_rng::counts().resumed, 1);
  EXPECT_FALSE(fake_r_rng::interrupt_pending());

  EXPECT_EQ(grow(d), reference);
  EXPECT_EQ(fake_r_rng::counts().signals, 1);

  // A handler that resumes the interrupt lets the growth go on to the uninterrupted tree.
  fake_r_rng::resume_interrupts();
  fake_r_rng::press_interrupt();
  EXPECT_EQ(grow(d), reference);
  EXPECT_EQ(fake_r_rng::counts().signals, 2);
  EXPECT_EQ(fake_r_rng::counts().resumed, 1);
}

TEST(Interrupt, CrossValidationStopsAfterStoringTheGeneratorState) {
  const Nominal d;
  std::vector<double> deviates;
  // Folds of nine consecutive subjects: every category in every fold.
  for (int s = 0; s < Nominal::kSubjects; ++s) deviates.push_back(0.1 + 0.4 * (s / 9));
  const int cvmode = -1, nfold = 3, ntime = Nominal::kT;
  const double gamma = -1.0, alpha = 0.5;
  const double grid[3] = {0.0, 0.0, 0.0};
  auto run = [&](double* bestgamma, double* meanr2) {
    crossvalidation_(&gamma, &alpha, &cvmode, d.data.data(), &d.n, &d.ncol, &nfold, &ntime,
                     &d.maxdepth, d.b1.data(), d.b2.data(), nullptr, nullptr, &d.minchild,
                     &d.minnode, &d.weight, d.vartype.data(), grid, bestgamma, meanr2, nullptr);
  };
  fake_r_rng::script(deviates);
  double best_ref = 7.0, r2_ref = 7.0;
  run(&best_ref, &r2_ref);
  ASSERT_EQ(best_ref, -1.0);
  ASSERT_TRUE(std::isfinite(r2_ref)) << r2_ref;

  fake_r_rng::script(deviates);
  fake_r_rng::press_interrupt();
  double best = 7.0, r2 = 7.0;
  EXPECT_FALSE(fake_r_rng::at_top_level([&] { run(&best, &r2); }));
  EXPECT_EQ(fake_r_rng::counts().signals, 1);
  EXPECT_EQ(fake_r_rng::counts().get, 1);
  EXPECT_EQ(fake_r_rng::counts().put, 1);
  EXPECT_EQ(fake_r_rng::remaining(), 0u);
  EXPECT_EQ(best, 7.0);  // stopped at the first fold
  EXPECT_EQ(r2, 7.0);

  fake_r_rng::script(deviates);
  run(&best, &r2);
  EXPECT_EQ(best, best_ref);
  EXPECT_EQ(r2, r2_ref);
}

}  // namespace
