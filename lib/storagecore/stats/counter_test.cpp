#include "lib/storagecore/stats/counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "lib/storagecore/stats/stats_test_util.h"

namespace storagecore::stats {
namespace {

using namespace storagecore::stats::testing;

TEST(CounterTest, WindowRateAndExpiry) {
  ManualUnixClock clock(kT);
  Counter c(kSec, 10);
  EXPECT_EQ(c.Sum(), 0);
  EXPECT_EQ(c.Avg(), 0);
  EXPECT_EQ(c.Rate(), 0);

  c.Add(5);
  clock.Set(kT + 200 * kMs);
  EXPECT_DOUBLE_EQ(c.Rate(), 5);  // covered is raised to one interval
  clock.Set(kT + 4500 * kMs);
  EXPECT_DOUBLE_EQ(c.Rate(), 5 / 4.5);
  EXPECT_EQ(c.SumAndRate(), std::make_pair(int64_t{5}, 5 / 4.5));
  EXPECT_EQ(c.String(), R"({"sum": 5, "rate": 1.111})");
  clock.Set(kT + 9999 * kMs);
  EXPECT_EQ(c.Sum(), 5);
  clock.Set(kT + 10 * kSec);
  EXPECT_EQ(c.Sum(), 0);
  EXPECT_EQ(c.Rate(), 0);
}

TEST(CounterTest, OneSlotPerIntervalAndReclaimedSlotsStartEmpty) {
  ManualUnixClock clock(kT);
  Counter c(kSec, 2);  // three slots: interval k+3 reuses k's slot
  c.Add(1);
  clock.Set(kT + 999 * kMs);
  c.Add(2);
  EXPECT_EQ(c.Sum(), 3);
  EXPECT_DOUBLE_EQ(c.Avg(), 1.5);
  clock.Set(kT + 3 * kSec);
  c.Add(10);
  auto [entries, covered] = c.sliding().Snapshot(Now(), 0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Sum().Sum, 10);
  EXPECT_EQ(entries[0].Sum().N, 1);
  EXPECT_FALSE(entries[1].Accumulator);
  EXPECT_EQ(covered, kSec);
  EXPECT_EQ(c.Sum(), 10);
}

TEST(SlidingTest, SpanSelectsEntries) {
  ManualUnixClock clock(kT);
  Sliding w([] { return std::make_shared<AggAdder>(); }, kSec, 5);
  for (auto [span, want] : std::vector<std::pair<int64_t, size_t>>{
           {2500 * kMs, 3}, {kSec, 1}, {kSec + 1, 2}, {60 * kSec, 5}, {0, 5}, {-1, 5}}) {
    EXPECT_EQ(w.Snapshot(Now(), span).first.size(), want) << span;
  }
  // Under-sized settings are raised to the minimum rather than dividing by zero.
  Sliding tiny([] { return std::make_shared<AggAdder>(); }, 0, 0);
  EXPECT_EQ(tiny.interval(), kMs);
  EXPECT_EQ(tiny.intervalNum(), 1);
  tiny.Add(Now(), 2);
  EXPECT_EQ(tiny.Sum(Now(), 0).first.Sum, 2);
}

TEST(StoreTest, AverageCarriesValuesAcrossGaps) {
  ManualUnixClock clock(kT);
  Store s(kSec, 5);
  EXPECT_EQ(s.Avg(), 0);
  const int64_t values[] = {10, -1, 20, -1, 40};
  for (int i = 0; i < 5; i++) {
    clock.Set(kT + i * kSec + 100 * kMs);
    if (values[i] >= 0) s.Set(values[i]);
  }
  EXPECT_DOUBLE_EQ(s.Avg(), 20);
  EXPECT_EQ(s.Current(), 40);
  s.Set(1);
  s.Set(2);
  EXPECT_EQ(s.Current(), 2);
  EXPECT_DOUBLE_EQ(s.Avg(), (10 + 10 + 20 + 20 + 2) / 5.0);
  EXPECT_EQ(s.String(), R"({"value": 2, "avg": 12.400})");
}

TEST(FormatTest, CounterDocument) {
  ManualUnixClock clock(kT);
  Counter c(kSec, 4);
  c.Add(4);
  clock.Set(kT + 1500 * kMs);
  c.Add(6);
  clock.Set(kT + 2200 * kMs);
  EXPECT_EQ(c.Format("a<b>&c"),
            R"({"metric":"a\u003cb\u003e\u0026c","now":1700000002.20,"rate":4.55,)"
            R"("snapshot":[{"u":1700000001.50,"r":6.00},{"u":1700000000.00,"r":4.00},{"u":1699999999.20,"r":0.00}]})");
  Counter one(kSec, 1);
  EXPECT_EQ(one.Format(""), R"({"now":1700000002.20,"rate":0.00,"snapshot":null})");
}

TEST(FormatTest, StoreDocument) {
  ManualUnixClock clock(kT + 100 * kMs);
  Store s(kSec, 3);
  s.Set(7);
  clock.Set(kT + 1300 * kMs);
  s.Set(9);
  clock.Set(kT + 1500 * kMs);
  EXPECT_EQ(s.Format("s"),
            R"({"metric":"s","now":1700000001.50,"value":9,"avg":8.00,)"
            R"("snapshot":[{"u":1700000001.30,"v":9},{"u":1700000000.10,"v":7}]})");
  Store empty(kSec, 1);
  EXPECT_EQ(empty.Format(""), R"({"now":1700000001.50,"value":0,"avg":0.00,"snapshot":null})");
}

TEST(FloatTest, TwoDecimals) {
  EXPECT_EQ(Float{0.5}.MarshalJSON(), "0.50");
  EXPECT_EQ(Float{1234.5678}.MarshalJSON(), "1234.57");
  EXPECT_EQ(Float{-0.004}.MarshalJSON(), "-0.00");
  EXPECT_EQ(Float{std::nan("")}.MarshalJSON(), "NaN");
  EXPECT_EQ(Float{-INFINITY}.MarshalJSON(), "-Inf");
}

TEST(ConcurrencyTest, WritersInOneIntervalSumExactly) {
  ManualUnixClock clock(kT + 10 * kMs);
  Counter c(kSec, 10);
  // Writers racing the claim of a fresh slot may lose values to the old
  // adder (accepted at interval boundaries), so the slot is claimed first.
  c.Add(0);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 16; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; i++) c.Add(1);
    });
  }
  threads.clear();
  EXPECT_EQ(c.Sum(), 16 * 5000);
  EXPECT_EQ(c.sliding().Sum(Now(), 0).first.N, 16 * 5000 + 1);
}

TEST(ConcurrencyTest, WritersAndReadersAcrossSlotTurnover) {
  ManualUnixClock clock(kT);
  Counter c(kMs, 3);
  Store s(kMs, 3);
  std::atomic<bool> stop{false};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      while (!stop.load()) {
        c.Add(1);
        s.Set(t);
        (void)c.Format("x");
        (void)s.Avg();
      }
    });
  }
  for (int i = 0; i < 3000; i++) clock.Advance(kMs / 3);
  stop = true;
  threads.clear();
  EXPECT_GE(c.Sum(), 0);
}

}  // namespace
}  // namespace storagecore::stats
