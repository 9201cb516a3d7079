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

// A worker that looks for work takes the next task without a wake-up, but a
// task it took makes it busy: the task after that still gets a worker of its
// own instead of waiting behind a blocked one. A pool being destroyed ends
// its looking workers at once.
TEST(TidewheelTaskPool, LookingWorkersNeverHoldBackTheNextTask) {
  for (int spinners : {1, 2}) {
    auto pool = std::make_unique<TaskPool>(TaskPoolSettings{.cap = 100, .idleExpiry = 10s, .spin = 10s, .spinners = spinners});
    std::atomic<int> ran{0};
    pool->Submit(convoy::Background(), [&] { ++ran; });
    for (int i = 0; i < 5000 && ran.load() < 1; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(ran.load(), 1);
    // Every task blocks until the last one ran: each must have its own worker.
    constexpr int kTasks = 6;
    std::atomic<int> started{0};
    for (int i = 0; i < kTasks; ++i) {
      pool->Submit(convoy::Background(), [&] {
        ++started;
        while (started.load() < kTasks) std::this_thread::sleep_for(1ms);
      });
      // The next task arrives once this one runs (and its worker is busy).
      for (int j = 0; j < 5000 && started.load() < i + 1; ++j) std::this_thread::sleep_for(1ms);
    }
    for (int i = 0; i < 5000 && started.load() < kTasks; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(started.load(), kTasks) << spinners << " looking workers";
    pool.reset();  // returns although workers are looking for 10 s
  }
}

}  // namespace
}  // namespace tidewheel
