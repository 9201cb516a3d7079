#include "lib/basekit/rwmutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace basekit {
namespace {

TEST(RWMutex, ReadersShareWritersExcludeEveryShard) {
  RWMutex mu;
  ASSERT_GE(mu.shardCount(), 1u);
  // Hold read locks from threads on every shard we can reach, then check
  // that a writer waits until the last one is released.
  std::atomic<int> holding{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; i++) {
    readers.emplace_back([&] {
      auto r = mu.RLocker();
      r.lock();
      holding++;
      while (!release.load()) std::this_thread::yield();
      holding--;
      r.unlock();  // through the same handle, wherever the thread runs now
    });
  }
  while (holding.load() < 8) std::this_thread::yield();
  std::atomic<bool> locked{false};
  std::thread writer([&] {
    mu.Lock();
    locked = true;
    EXPECT_EQ(holding.load(), 0);
    mu.Unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(locked.load());
  release = true;
  for (auto& t : readers) t.join();
  writer.join();
  EXPECT_TRUE(locked.load());
}

}  // namespace
}  // namespace basekit
