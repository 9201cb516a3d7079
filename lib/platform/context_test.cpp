#include "lib/platform/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace convoy {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelPropagatesToChildrenAndRunsCallbacksOnce) {
  auto [parent, cancel] = WithCancel(Background());
  auto [child, childCancel] = WithCancel(parent);
  Context grandchild = WithValue(child, "K_LOGID", std::string("abc"));
  int calls = 0;
  auto reg = grandchild.OnDone([&] { ++calls; });
  EXPECT_FALSE(grandchild.Done());
  cancel();
  cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_TRUE(Is(grandchild.Err(), ErrCanceled));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(grandchild.StringValue("K_LOGID"), "abc");
  // A callback registered after the end runs at once.
  auto late = grandchild.OnDone([&] { ++calls; });
  EXPECT_EQ(calls, 2);
}

TEST(ContextTest, ChildCancelDoesNotReachParent) {
  auto [parent, cancel] = WithCancel(Background());
  auto [child, childCancel] = WithCancel(parent);
  childCancel();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
  EXPECT_TRUE(Background().Err().ok());
}

TEST(ContextTest, DeadlineWithManualClock) {
  ManualClock clock;
  auto [ctx, cancel] = WithTimeout(Background(), 600s, &clock);
  auto [child, cc] = WithTimeout(ctx, 900s);  // inherits the earlier deadline and the clock
  EXPECT_EQ(child.Deadline(), clock.Now() + 600s);
  EXPECT_EQ(child.Remaining(), Duration(600s));
  clock.Advance(599s);
  EXPECT_FALSE(ctx.Done());
  clock.Advance(1s);
  EXPECT_TRUE(ctx.Done());
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(Is(child.Err(), ErrDeadlineExceeded));
  auto [past, pc] = WithDeadline(Background(), clock.Now() - 1s, &clock);
  EXPECT_TRUE(past.Done());
}

TEST(ContextTest, WaitForEndsEarlyOnCancel) {
  ManualClock clock;
  auto [ctx, cancel] = WithCancel(WithClock(Background(), clock));
  std::atomic<bool> ended{false};
  std::thread t([&, ctx = ctx] { ended = ctx.WaitFor(3600s); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  cancel();
  t.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST(ContextTest, SleepForRunsOnManualTime) {
  ManualClock clock;
  std::atomic<bool> slept{false};
  std::thread t([&] { slept = clock.SleepFor(Background(), 5s); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(5s);
  t.join();
  EXPECT_TRUE(slept);
}

TEST(ContextTest, TypedValuesAreKeyedByIdentity) {
  static const ContextKey<int> kA{"a"};
  static const ContextKey<int> kB{"a"};
  Context ctx = WithValue(Background(), kA, 7);
  ASSERT_NE(ctx.Value(kA), nullptr);
  EXPECT_EQ(*ctx.Value(kA), 7);
  EXPECT_EQ(ctx.Value(kB), nullptr);
}

TEST(ContextTest, RealClockDeadlineFires) {
  auto [ctx, cancel] = WithTimeout(Background(), 20ms);
  ctx.Wait();
  EXPECT_TRUE(Is(ctx.Err(), ErrDeadlineExceeded));
}

}  // namespace
}  // namespace convoy
