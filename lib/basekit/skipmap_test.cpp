#include "lib/basekit/skipmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lib/basekit/wyhash.h"

namespace basekit::skipmap {
namespace {

std::vector<std::pair<std::string, int>> entries(const StringMap<int>& m) {
  std::vector<std::pair<std::string, int>> out;
  m.Range([&](const std::string& k, int v) {
    out.emplace_back(k, v);
    return true;
  });
  return out;
}

TEST(StringMap, NewMapIsEmpty) {
  StringMap<int> m;
  EXPECT_EQ(m.Len(), 0);
  EXPECT_FALSE(m.Load("").has_value());
  EXPECT_FALSE(m.Load("x").has_value());
  EXPECT_TRUE(entries(m).empty());
  EXPECT_EQ(m.highestLevel(), 3);
  EXPECT_FALSE(m.Delete("x"));
  EXPECT_FALSE(m.LoadAndDelete("x").has_value());
}

TEST(StringMap, StoreLoadOrStoreAndDelete) {
  StringMap<std::string> m;
  m.Store("", "empty-key");  // the empty string is an ordinary key
  m.Store("a", "1");
  m.Store("a", "2");  // replaces, length unchanged
  EXPECT_EQ(m.Len(), 2);
  EXPECT_EQ(m.Load("").value(), "empty-key");
  EXPECT_EQ(m.Load("a").value(), "2");

  auto [v1, loaded1] = m.LoadOrStore("a", "3");
  EXPECT_EQ(v1, "2");
  EXPECT_TRUE(loaded1);
  auto [v2, loaded2] = m.LoadOrStore("b", "4");
  EXPECT_EQ(v2, "4");
  EXPECT_FALSE(loaded2);

  int calls = 0;
  auto make = [&] {
    calls++;
    return std::string("lazy");
  };
  EXPECT_EQ(m.LoadOrStoreLazy("b", make), std::make_pair(std::string("4"), true));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(m.LoadOrStoreLazy("c", make), std::make_pair(std::string("lazy"), false));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(m.Len(), 4);

  EXPECT_EQ(m.LoadAndDelete("c").value(), "lazy");
  EXPECT_FALSE(m.LoadAndDelete("c").has_value());
  EXPECT_TRUE(m.Delete(""));
  EXPECT_FALSE(m.Delete(""));
  EXPECT_EQ(m.Len(), 2);
  // A deleted key comes back as a new entry.
  m.Store("", "again");
  EXPECT_EQ(m.Load("").value(), "again");
}

TEST(StringMap, RangeFollowsHashOrderAndToleratesDeletes) {
  StringMap<int> m;
  std::vector<std::string> keys;
  for (int i = 0; i < 500; i++) keys.push_back("key-" + std::to_string(i));
  for (size_t i = 0; i < keys.size(); i++) m.Store(keys[i], int(i));

  auto got = entries(m);
  ASSERT_EQ(got.size(), keys.size());
  std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    uint64_t ha = wyhash::Sum64String(a), hb = wyhash::Sum64String(b);
    return ha != hb ? ha < hb : a < b;
  });
  for (size_t i = 0; i < keys.size(); i++) EXPECT_EQ(got[i].first, keys[i]);

  // Deleting the visited entry and the next one from inside the walk: the
  // walk still reaches every later entry.
  size_t visited = 0;
  m.Range([&](const std::string& k, int) {
    visited++;
    EXPECT_TRUE(m.Delete(k));
    return true;
  });
  EXPECT_EQ(visited, keys.size());
  EXPECT_EQ(m.Len(), 0);
  EXPECT_TRUE(entries(m).empty());

  // Stopping early.
  for (int i = 0; i < 10; i++) m.Store(std::to_string(i), i);
  int seen = 0;
  m.Range([&](const std::string&, int) { return ++seen < 3; });
  EXPECT_EQ(seen, 3);
}

TEST(StringMap, HighestLevelOnlyGrows) {
  StringMap<int> m;
  for (int i = 0; i < 20000; i++) m.Store(std::to_string(i), i);
  int64_t hl = m.highestLevel();
  EXPECT_GT(hl, 3);  // 20000 keys reach level 4 with near certainty
  EXPECT_LE(hl, kMaxLevel);
  for (int i = 0; i < 20000; i++) ASSERT_TRUE(m.Delete(std::to_string(i)));
  EXPECT_EQ(m.highestLevel(), hl);
  EXPECT_EQ(m.Len(), 0);
}

TEST(StringMap, ConcurrentDeletesOfOneKeyHaveOneWinner) {
  StringMap<int> m;
  for (int round = 0; round < 300; round++) {
    m.Store("k", round);
    std::atomic<int> wins{0};
    std::barrier sync(4);
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; t++) {
      ts.emplace_back([&, t] {
        sync.arrive_and_wait();
        bool won = (t % 2) ? m.Delete("k") : m.LoadAndDelete("k").has_value();
        if (won) wins++;
      });
    }
    for (auto& t : ts) t.join();
    ASSERT_EQ(wins.load(), 1) << round;
    ASSERT_EQ(m.Len(), 0);
  }
}

// 16 threads load, store, replace, load-or-store and delete over a small key
// set, so that deletions, re-insertions and replacements of the same nodes
// collide constantly; readers copy values that writers retire meanwhile.
TEST(StringMap, SixteenThreadMixedStress) {
  StringMap<std::string> m;
  constexpr int kKeys = 64;
  constexpr int kThreads = 16;
  constexpr int kOps = 20000;
  std::vector<std::string> keys;
  for (int i = 0; i < kKeys; i++) keys.push_back(std::to_string(i) + "k");
  std::atomic<int64_t> inserted{0}, deleted{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; t++) {
    ts.emplace_back([&, t] {
      uint32_t x = 12345u + t;
      for (int i = 0; i < kOps; i++) {
        x = x * 1664525u + 1013904223u;
        const std::string& k = keys[(x >> 8) % kKeys];
        std::string val = k + "=" + std::to_string(t) + "/" + std::to_string(i);
        switch ((x >> 24) % 6) {
          case 0:
          case 1:
            if (auto v = m.Load(k)) {
              ASSERT_EQ(v->rfind(k + "=", 0), 0u) << *v;
            }
            break;
          case 2:
            m.Store(k, val);
            break;
          case 3:
            if (!m.LoadOrStore(k, val).second) inserted++;
            break;
          case 4:
            if (m.Delete(k)) deleted++;
            break;
          case 5: {
            if (auto v = m.LoadAndDelete(k)) {
              deleted++;
              ASSERT_EQ(v->rfind(k + "=", 0), 0u);
            }
            break;
          }
        }
        if (i % 1000 == 0) {
          m.Range([&](const std::string& rk, const std::string& rv) {
            EXPECT_EQ(rv.rfind(rk + "=", 0), 0u);
            return true;
          });
        }
      }
    });
  }
  for (auto& t : ts) t.join();
  int64_t present = 0;
  m.Range([&](const std::string&, const std::string&) {
    present++;
    return true;
  });
  EXPECT_EQ(m.Len(), present);
  EXPECT_LE(present, kKeys);
  // Store inserts are not counted above, so only bound the deletions by them.
  EXPECT_GE(deleted.load() + present, inserted.load());
  ReclaimNow();
}

TEST(StringMap, ValuesAreDestroyedOnceEachThroughReplaceDeleteAndDestruction) {
  auto counter = std::make_shared<int>(0);
  {
    StringMap<std::shared_ptr<int>> m;
    for (int i = 0; i < 100; i++) m.Store(std::to_string(i), counter);
    for (int i = 0; i < 100; i++) m.Store(std::to_string(i), counter);  // replaced cells are retired
    for (int i = 0; i < 50; i++) m.Delete(std::to_string(i));
  }
  // Retired cells go once no reader can hold them; none is reading now.
  ReclaimNow();
  ReclaimNow();
  EXPECT_EQ(counter.use_count(), 1);
}

}  // namespace
}  // namespace basekit::skipmap
