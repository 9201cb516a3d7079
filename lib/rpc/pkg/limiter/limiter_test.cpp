#include "lib/rpc/pkg/limiter/limiter.h"

#include <gtest/gtest.h>

namespace brisk::limiter {
namespace {

using namespace std::chrono_literals;

TEST(ConnectionLimiter, CountsRefusalsToo) {
  auto l = NewConnectionLimiter(2);
  auto ctx = convoy::Background();
  EXPECT_TRUE(l->Acquire(ctx));
  EXPECT_TRUE(l->Acquire(ctx));
  EXPECT_FALSE(l->Acquire(ctx));
  EXPECT_EQ(l->Status(ctx), std::make_pair(2, 3));
  for (int i = 0; i < 3; ++i) l->Release(ctx);
  EXPECT_EQ(l->Status(ctx).second, 0);
}

TEST(QPSLimiter, SharesPerIntervalAndRefill) {
  auto ctx = convoy::Background();
  // A long interval keeps the refill thread out of the way; ticks are driven by hand.
  auto l = NewQPSLimiter(1s, 1000);
  l->UpdateQPSLimit(100ms, 1000);  // share 100; tokens lowered to it
  auto admitted = [&] {
    int n = 0;
    while (l->Acquire(ctx)) ++n;
    return n;
  };
  // The refill thread may tick in between; count what a burst admits.
  EXPECT_GE(admitted(), 100);
  EXPECT_EQ(calcOnce(100ms, 1000), 100);
  EXPECT_EQ(calcOnce(100ms, 5), 0);
  EXPECT_EQ(calcOnce(2s, 50), 50);

  // Refill steps by hand: at most one share a step, never beyond the limit.
  auto idle = NewQPSLimiter(1h, 1000);
  idle->UpdateLimit(1000);  // share over 1 h capped at 1 s: 1000
  auto [lim, tokens, interval] = idle->Status(ctx);
  EXPECT_EQ(lim, 1000);
  EXPECT_EQ(tokens, 1000);
  idle->updateToken();
  EXPECT_EQ(std::get<1>(idle->Status(ctx)), 1000);
  idle->UpdateLimit(200);  // share 200 with a 1 s cap
  EXPECT_EQ(std::get<1>(idle->Status(ctx)), 200);
}

TEST(QPSLimiter, ZeroShareAdmitsNothing) {
  auto l = NewQPSLimiter(100ms, 5);
  EXPECT_FALSE(l->Acquire(convoy::Background()));
}

TEST(QPSLimiter, RefillThreadEndsWithTheLimiter) {
  // Many limiters made and dropped: each destructor stops and joins its thread.
  for (int i = 0; i < 50; ++i) NewQPSLimiter(1ms, 100);
}

TEST(LimiterWrapper, UpdatesOnlyWhatCanBeUpdated) {
  Option none;
  EXPECT_FALSE(none.Valid());
  EXPECT_TRUE((Option{1, 0, nullptr}).Valid());
  auto w = NewLimiterWrapper(std::make_shared<DummyConcurrencyLimiter>(), std::make_shared<DummyRateLimiter>());
  EXPECT_FALSE(w->UpdateLimit(nullptr));
  Option o{3, 100, nullptr};
  EXPECT_FALSE(w->UpdateLimit(&o));
  auto conns = NewConnectionLimiter(1);
  EXPECT_TRUE(NewLimiterWrapper(conns, std::make_shared<DummyRateLimiter>())->UpdateLimit(&o));
  EXPECT_EQ(conns->Status(convoy::Background()).first, 3);
}

}  // namespace
}  // namespace brisk::limiter
