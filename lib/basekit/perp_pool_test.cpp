#include "lib/basekit/perp_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace basekit {
namespace {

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

TEST(PerPPool, CleanupTrimsFourCyclesOutOfEveryEight) {
  PerPPool<int> pool([] { return std::make_unique<int>(0); });
  // A miss on an empty pool raises its skip count; a trimming pass resets it,
  // so the skip count after each cycle shows whether that cycle trimmed.
  std::vector<bool> trimmed;
  for (int cycle = 0; cycle < 24; cycle++) {
    (void)pool.Get();
    ASSERT_EQ(pool.skipCount(), 1);
    PoolCleanup();
    trimmed.push_back(pool.skipCount() == 0);
  }
  int runs = 0, changes = 0;
  for (size_t i = 0; i < trimmed.size(); i++) {
    runs += trimmed[i];
    if (i + 4 < trimmed.size()) {
      EXPECT_NE(trimmed[i], trimmed[i + 4]) << i;
    }
    if (i > 0 && trimmed[i] != trimmed[i - 1]) changes++;
  }
  EXPECT_EQ(runs, 12);
  EXPECT_LE(changes, 6);  // blocks of four
}

}  // namespace
}  // namespace basekit
