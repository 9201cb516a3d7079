#include "lib/basekit/mcache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "lib/basekit/perp_pool.h"
#include "lib/basekit/rwmutex.h"

namespace basekit {
namespace {

TEST(Mcache, SizeClasses) {
  struct Case {
    size_t size;
    std::vector<size_t> cap;
    size_t wantLen, wantCap;
  } cases[] = {
      {0, {}, 0, 1},        {5, {}, 5, 8},         {4096, {}, 4096, 4096}, {4097, {}, 4097, 8192},
      {0, {4096}, 0, 4096}, {10, {3}, 10, 16},     {1, {1}, 1, 1},         {100, {}, 100, 128},
  };
  for (const auto& c : cases) {
    mcache::Bytes b = c.cap.empty() ? mcache::Malloc(c.size) : mcache::Malloc(c.size, c.cap[0]);
    EXPECT_EQ(b.size(), c.wantLen) << c.size;
    EXPECT_EQ(b.capacity(), c.wantCap) << c.size;
    mcache::Free(std::move(b));
  }
  EXPECT_DEATH(mcache::Malloc(1, 2, 3), "too many arguments to Malloc");
}

TEST(Mcache, FreeKeepsOnlyPowerOfTwoCapacities) {
  mcache::DropIdle();
  // A capacity of 100 is not pooled; Malloc(100) still hands out 128.
  mcache::Free(mcache::Bytes::Allocate(100, 100));
  EXPECT_EQ(mcache::Malloc(100).capacity(), 128u);

  // A reused buffer keeps its old bytes (not cleared), whatever its origin.
  // The caller may move between processors, so try a few times.
  bool reused = false;
  for (int i = 0; i < 50 && !reused; i++) {
    mcache::Bytes b = mcache::Bytes::Allocate(64, 64);
    b.data()[0] = 0x5a;
    const uint8_t* addr = b.data();
    mcache::Free(std::move(b));
    mcache::Bytes again = mcache::Malloc(3, 40);
    EXPECT_EQ(again.capacity(), 64u);
    EXPECT_EQ(again.size(), 3u);
    if (again.data() == addr) {
      reused = true;
      EXPECT_EQ(again.data()[0], 0x5a);
    }
  }
  EXPECT_TRUE(reused);
}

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

// A pool whose shard contents the test sets directly.
class FakePool : public PerPPoolBase {
 public:
  explicit FakePool(std::vector<int32_t> counts, bool noTrim = false)
      : PerPPoolBase(noTrim), counts(std::move(counts)) {}
  std::vector<int32_t> counts;
  void setSkip(int32_t v) { skip_ = v; }

 protected:
  size_t shardCount() const override { return counts.size(); }
  int32_t shardObjects(size_t i) override { return counts[i]; }
  void dropShard(size_t i) override { counts[i] = 0; }
};

TEST(PerPPool, TrimmingRule) {
  // First pass only records the size; the second drops shards from the first
  // until at least half of the recorded size is gone.
  FakePool p({10, 10, 10, 10});
  p.gc();
  EXPECT_EQ(p.recordedSize(), 40);
  EXPECT_EQ(p.counts, (std::vector<int32_t>{10, 10, 10, 10}));
  p.gc();
  EXPECT_EQ(p.counts, (std::vector<int32_t>{0, 0, 10, 10}));
  EXPECT_EQ(p.recordedSize(), 20);

  // Grown since the last pass, or too small to bother: only re-record.
  FakePool small({1, 1, 0, 1});
  small.gc();
  small.gc();
  EXPECT_EQ(small.counts, (std::vector<int32_t>{1, 1, 0, 1}));
  EXPECT_EQ(small.recordedSize(), 3);

  // A positive skip count spares the pool once and is reset.
  FakePool skipped({8, 8});
  skipped.gc();
  skipped.setSkip(3);
  skipped.gc();
  EXPECT_EQ(skipped.counts, (std::vector<int32_t>{8, 8}));
  EXPECT_EQ(skipped.skipCount(), 0);
  skipped.gc();
  EXPECT_EQ(skipped.counts, (std::vector<int32_t>{0, 8}));

  FakePool pinned({8, 8}, /*noTrim=*/true);
  pinned.gc();
  pinned.gc();
  EXPECT_EQ(pinned.counts, (std::vector<int32_t>{8, 8}));
}

TEST(PerPPool, CleanupTrimsOnlyInCyclesWithBitTwoSet) {
  PerPPool<int> pool([] { return std::make_unique<int>(0); });
  // Fill well past one object per shard.
  for (int i = 0; i < 64 * ProcessorCount(); i++) pool.Put(std::make_unique<int>(i));
  (void)pool.Get();  // any miss marks the pool busy; a hit does not
  int trimsSeen = 0;
  int32_t last = -1;
  for (int cycle = 0; cycle < 16; cycle++) {
    PoolCleanup();
    if (pool.recordedSize() != last) trimsSeen++;
    last = pool.recordedSize();
  }
  EXPECT_GT(trimsSeen, 0);
  EXPECT_LT(last, 64 * ProcessorCount());
}

}  // namespace
}  // namespace basekit
