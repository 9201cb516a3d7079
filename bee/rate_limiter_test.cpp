// The token bucket: waits in pieces no larger than the burst, cancellation
// ends a wait and gives its tokens back.
#include "bee/rate_limiter.h"

#include <thread>

#include <gtest/gtest.h>

#include "tests/harness/skip_clock.h"

namespace convoy::bee {
namespace {

using convoy::tests::harness::SkipClock;

TEST(RateLimiter, WaitsForTheRateAndDrawsInPieces) {
  SkipClock clock;
  RateLimiter rl(100000, 100000, clock);
  // The first burst is there at once; every further 100000 tokens cost 1 s.
  ASSERT_FALSE(rl.WaitPieces(Background(), 100000));
  EXPECT_EQ(clock.Slept(), Duration::zero());
  EXPECT_TRUE(rl.WaitN(Background(), 100001)) << "one wait above the burst can never pass";
  ASSERT_FALSE(rl.WaitPieces(Background(), 1048576));
  EXPECT_NEAR(std::chrono::duration<double>(clock.Slept()).count(), 10.48576, 0.01);
}

TEST(RateLimiter, CancellationEndsTheWait) {
  RateLimiter rl(1, 1);
  ASSERT_FALSE(rl.WaitN(Background(), 1));
  auto [ctx, cancel] = WithCancel(Background());
  std::jthread t([c = cancel] { c(); });
  Error err = rl.WaitN(ctx, 1);  // would take a second
  EXPECT_TRUE(Is(err, ErrCanceled)) << err.Text();
}

}  // namespace
}  // namespace convoy::bee
