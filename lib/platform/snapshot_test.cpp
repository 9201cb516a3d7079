#include "lib/platform/snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace convoy {
namespace {

struct Pair {
  long a = 0;
  long b = 0;  // always equal to a in a published version
};

TEST(SnapshotTest, ReadersKeepTheirVersionAndUpdatesAreNotLost) {
  Snapshot<Pair> snap;
  auto old = snap.Load();
  constexpr int kWriters = 4, kUpdates = 2000;
  std::atomic<bool> stop{false};
  std::atomic<long> torn{0};
  std::vector<std::thread> ts;
  for (int r = 0; r < 4; ++r) {
    ts.emplace_back([&] {
      while (!stop.load()) {
        auto p = snap.Load();
        if (p->a != p->b) ++torn;
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&] {
      for (int i = 0; i < kUpdates; ++i) {
        snap.Update([](const Pair& p) { return Pair{p.a + 1, p.b + 1}; });
      }
    });
  }
  for (auto& t : writers) t.join();
  stop = true;
  for (auto& t : ts) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(snap.Load()->a, kWriters * kUpdates);
  EXPECT_EQ(old->a, 0);  // the first version is untouched
  snap.Store(Pair{7, 7});
  EXPECT_EQ(snap.Load()->b, 7);
}

}  // namespace
}  // namespace convoy
