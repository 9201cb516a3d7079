#include "lib/rpc/pkg/utils/shared_ticker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/rpc/pkg/rpclog/logger.h"

namespace brisk::utils {
namespace {

using namespace std::chrono_literals;

struct CountingTask : TickerTask {
  void Tick() override {
    ticks.fetch_add(1);
    if (fail) throw std::runtime_error("tick failed");
  }
  std::atomic<int> ticks{0};
  bool fail = false;
};

bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 400; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return cond();
}

TEST(SharedTicker, AddDeleteAndTicks) {
  convoy::ManualClock clock;
  SharedTicker ticker(1s, &clock);
  ticker.Add(nullptr);
  EXPECT_TRUE(ticker.Closed());
  EXPECT_EQ(clock.PendingTimers(), 0u);  // no worker, no timer

  auto a = std::make_shared<CountingTask>();
  auto b = std::make_shared<CountingTask>();
  ticker.Add(a);
  ticker.Add(a);  // held once
  ticker.Add(b);
  EXPECT_FALSE(ticker.Closed());
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_EQ(clock.PendingTimers(), 1u);  // one ticking worker, one timer
  clock.Advance(1s);
  ASSERT_TRUE(eventually([&] { return a->ticks == 1 && b->ticks == 1; }));
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(1s);
  ASSERT_TRUE(eventually([&] { return a->ticks == 2 && b->ticks == 2; }));

  ticker.Delete(a);
  EXPECT_FALSE(ticker.Closed());
  ticker.Delete(b);
  EXPECT_TRUE(ticker.Closed());  // right after the last delete
  // The worker takes the stop at its next wait and its timer goes away.
  ASSERT_TRUE(eventually([&] { return clock.PendingTimers() == 0; }));
  clock.Advance(5s);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(a->ticks, 2);

  // Delete on a stopped ticker posts no stop; a later Add keeps ticking.
  ticker.Delete(a);
  ticker.Add(a);
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(1s);
  ASSERT_TRUE(eventually([&] { return a->ticks == 3; }));
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(1s);
  ASSERT_TRUE(eventually([&] { return a->ticks == 4; }));
}

TEST(SharedTicker, FailingTaskDoesNotStopTheLoop) {
  convoy::ManualClock clock;
  SharedTicker ticker(1s, &clock);
  auto bad = std::make_shared<CountingTask>();
  bad->fail = true;
  auto good = std::make_shared<CountingTask>();
  ticker.Add(bad);
  ticker.Add(good);
  for (int round = 1; round <= 3; ++round) {
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(1s);
    ASSERT_TRUE(eventually([&] { return bad->ticks == round && good->ticks == round; })) << round;
  }
}

struct SlowTask : TickerTask {
  void Tick() override {
    started.fetch_add(1);
    while (!release.load()) std::this_thread::sleep_for(1ms);
  }
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
};

TEST(SharedTicker, SlowTaskHoldsBackTheNextTick) {
  convoy::ManualClock clock;
  SharedTicker ticker(1s, &clock);
  auto slow = std::make_shared<SlowTask>();
  auto fast = std::make_shared<CountingTask>();
  ticker.Add(slow);
  ticker.Add(fast);
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(1s);
  ASSERT_TRUE(eventually([&] { return slow->started == 1 && fast->ticks == 1; }));
  // Three more intervals pass while the slow task runs: one tick is kept.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(1s);
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(fast->ticks, 1);
  slow->release = true;
  ASSERT_TRUE(eventually([&] { return fast->ticks == 2; }));  // the kept tick, at once
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(fast->ticks, 2);  // the others were dropped
}

}  // namespace
}  // namespace brisk::utils
