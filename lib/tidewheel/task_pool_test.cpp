#include "lib/tidewheel/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tidewheel {
namespace {

using namespace std::chrono_literals;

// Blocking tasks: the pool grows up to its cap, queues beyond it, survives a
// faulting task, and lets idle workers expire.
TEST(TidewheelTaskPool, GrowsToCapQueuesAndExpires) {
  TaskPool pool(TaskPoolSettings{.cap = 20, .idleExpiry = 50ms});
  std::atomic<bool> release{false};
  std::atomic<int> running{0}, finished{0};
  for (int i = 0; i < 30; ++i) {
    pool.Submit(convoy::Background(), [&] {
      ++running;
      while (!release.load()) std::this_thread::sleep_for(1ms);
      ++finished;
    });
  }
  for (int i = 0; i < 500 && running.load() < 20; ++i) std::this_thread::sleep_for(2ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(running.load(), 20) << "every blocked task got its own worker, up to the cap";
  EXPECT_EQ(pool.Workers(), 20);
  pool.Submit(convoy::Background(), [] { throw std::runtime_error("task fault"); });
  release = true;
  for (int i = 0; i < 500 && finished.load() < 30; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(finished.load(), 30) << "queued tasks ran after the fault";
  for (int i = 0; i < 500 && pool.Workers() > 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(pool.Workers(), 0) << "idle workers expire";
}

}  // namespace
}  // namespace tidewheel
