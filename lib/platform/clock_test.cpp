#include "lib/platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace convoy {
namespace {

using namespace std::chrono_literals;

// Records which timers fired, in order, and lets the test wait for a count.
struct Fired {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> order;
  std::function<void()> mark(int id) {
    return [this, id] {
      std::lock_guard lk(mu);
      order.push_back(id);
      cv.notify_all();
    };
  }
  bool waitFor(size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, [&] { return order.size() >= n; });
  }
};

// The real clock's thread sleeps until the earliest timer it knew of. The
// cases stop that timer, or arm one due before it, and the timers that are
// left still fire in due order, none of them held back until the stopped
// timer's instant.
TEST(RealClockTest, TimersFireInDueOrderWhileTheAwaitedOneIsStoppedOrOvertaken) {
  Clock& c = RealClock();
  Fired fired;
  // The thread sleeps for an hour-long timer; it goes, and shorter ones come.
  auto hour = c.AfterFunc(1h, fired.mark(0));
  auto a = c.AfterFunc(40ms, fired.mark(2));
  ASSERT_TRUE(hour->Stop());
  auto b = c.AfterFunc(10ms, fired.mark(1));
  auto later = c.AfterFunc(2h, fired.mark(9));
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(fired.waitFor(2));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  {
    std::lock_guard lk(fired.mu);
    EXPECT_EQ(fired.order, (std::vector<int>{1, 2}));
  }
  EXPECT_TRUE(later->Stop());
  EXPECT_FALSE(a->Stop());  // already fired
}

// Calls arm a deadline and stop it when they end, one after another; a
// timer armed in between still fires on time although every deadline the
// thread slept for was stopped.
TEST(RealClockTest, ShortTimerFiresAmongStoppedDeadlines) {
  Clock& c = RealClock();
  Fired fired;
  std::shared_ptr<Timer> shortOne;
  for (int i = 0; i < 1000; ++i) {
    auto deadline = c.AfterFunc(60s, [] {});
    if (i == 500) shortOne = c.AfterFunc(20ms, fired.mark(1));
    EXPECT_TRUE(deadline->Stop());
  }
  ASSERT_TRUE(fired.waitFor(1));
  EXPECT_FALSE(shortOne->Stop());
}

}  // namespace
}  // namespace convoy
