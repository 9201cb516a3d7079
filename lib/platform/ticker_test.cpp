#include "lib/platform/ticker.h"

#include <gtest/gtest.h>

#include "lib/platform/select.h"

namespace convoy {
namespace {

using namespace std::chrono_literals;

TEST(TickerTest, TicksOnAdvanceAndDropsMissedTicks) {
  ManualClock clock;
  const TimePoint start = clock.Now();
  Ticker tick(clock, 10s);
  auto ch = tick.C();
  EXPECT_TRUE(Is(ch.TryRecv().error(), ErrWouldBlock));

  clock.Advance(9s);
  EXPECT_TRUE(Is(ch.TryRecv().error(), ErrWouldBlock));
  clock.Advance(1s);
  EXPECT_EQ(ch.TryRecv().value(), start + 10s);

  // Nobody reads for five periods: one tick waits, the rest are dropped, and
  // the next one stays on the original 10s grid.
  clock.Advance(55s);  // now start+65s
  EXPECT_EQ(ch.Len(), 1u);
  EXPECT_EQ(ch.TryRecv().value(), start + 65s);
  EXPECT_TRUE(Is(ch.TryRecv().error(), ErrWouldBlock));
  EXPECT_EQ(clock.PendingTimers(), 1u);
  clock.Advance(4s);
  EXPECT_TRUE(Is(ch.TryRecv().error(), ErrWouldBlock));
  clock.Advance(1s);  // start+70s
  EXPECT_EQ(ch.TryRecv().value(), start + 70s);

  tick.Stop();
  EXPECT_EQ(clock.PendingTimers(), 0u);
  clock.Advance(100s);
  EXPECT_TRUE(Is(ch.TryRecv().error(), ErrWouldBlock));
  EXPECT_FALSE(ch.Closed());
}

TEST(TickerTest, DestroyedTickerLeavesNoTimerAndAfterFiresOnce) {
  ManualClock clock;
  {
    Ticker tick(clock, 1s);
    EXPECT_EQ(clock.PendingTimers(), 1u);
  }
  EXPECT_EQ(clock.PendingTimers(), 0u);
  clock.Advance(5s);

  Chan<TimePoint> timeout = After(clock, 30s);
  Select sel;
  sel.Recv(timeout);
  EXPECT_EQ(sel.Poll(), Select::kDefault);
  clock.Advance(30s);
  EXPECT_EQ(sel.Poll(), 0);
  clock.Advance(30s);
  EXPECT_EQ(sel.Poll(), Select::kDefault);
}

TEST(TickerTest, NonPositivePeriodNeverTicks) {
  ManualClock clock;
  Ticker tick(clock, 0s);
  clock.Advance(1h);
  EXPECT_EQ(clock.PendingTimers(), 0u);
  EXPECT_EQ(tick.C().Len(), 0u);
}

TEST(TickerTest, RealClockTicksReachABlockedReceiver) {
  Ticker tick(RealClock(), 1ms);
  auto [ctx, cancel] = WithTimeout(Background(), 10s);
  auto ch = tick.C();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ch.Recv(ctx).has_value());
}

}  // namespace
}  // namespace convoy
