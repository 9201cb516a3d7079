#include "lib/storagecore/stats/sketch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

#include "lib/storagecore/stats/stats_test_util.h"

namespace storagecore::stats {
namespace {

using namespace storagecore::stats::testing;

std::shared_ptr<DDSketch> sketch(int64_t min, int64_t max, double acc) {
  auto s = NewDDSketch(min, max, acc);
  EXPECT_TRUE(s.has_value());
  return *s;
}

TEST(DDSketchTest, BinsAndRepresentatives) {
  auto s3 = sketch(0, 10000, 0.03);
  EXPECT_EQ(s3->binCount(), 155u);
  EXPECT_DOUBLE_EQ(s3->gamma(), 1.0618556701030928);
  EXPECT_EQ(sketch(0, 1000000, 0.01)->binCount(), 692u);

  auto s = sketch(0, 1000, 0.01);
  s->Add(100);
  EXPECT_EQ(s->bin(231), 1);
  for (double q : {0.0, 0.5, 1.0}) EXPECT_NEAR(s->Quantile(q), 100.4946, 1e-4);

  auto low = sketch(0, 1000, 0.01);
  for (double v : {0.0, 0.5, 1.0}) low->Add(v);
  EXPECT_EQ(low->bin(0), 3);
  EXPECT_NEAR(low->Quantile(0.5), 0.99, 1e-12);

  auto high = sketch(0, 1000, 0.01);
  high->Add(5000);
  EXPECT_EQ(high->bin(high->binCount() - 1), 1);
  EXPECT_EQ(high->Avg(), 5000);
  EXPECT_EQ(high->Sum().Sum, 5000);
}

TEST(DDSketchTest, EmptyAndOutOfRangeQuantiles) {
  auto s = sketch(0, 1000, 0.01);
  EXPECT_EQ(s->Quantile(0.5), 0);
  EXPECT_EQ(s->Avg(), 0);
  EXPECT_TRUE(std::isnan(s->Quantile(1.5)));
  EXPECT_TRUE(std::isnan(s->Quantile(-0.1)));
  s->Add(3);
  EXPECT_TRUE(std::isnan(s->Quantile(1.5)));
}

TEST(DDSketchTest, InvalidSettings) {
  struct Case {
    int64_t min, max;
    double acc;
    const char* want;
  };
  const Case cases[] = {
      {0, 0, 0.01, "DDSketch: invalid min 0 or max 0"},
      {5, 5, 0.01, "DDSketch: invalid min 5 or max 5"},
      {-1, 10, 0.01, "DDSketch: invalid min -1 or max 10"},
      {1, 100, 1, "DDSketch: invalid accuracy 1.000000"},
      {1, 100, 0, "DDSketch: invalid accuracy 0.000000"},
  };
  for (const auto& c : cases) {
    auto s = NewDDSketch(c.min, c.max, c.acc);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), c.want);
    auto h = NewHistogram(kSec, 10, c.min, c.max, c.acc);
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(h.error().Text(), c.want);
  }
}

// Every quantile lies within the relative accuracy of the sample's own.
TEST(DDSketchTest, ErrorBound) {
  const int n = 1000000;
  const double hi = 10000;
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(0, 1);
  auto logUniform = [&] { return std::exp(std::log(hi) * (1 - u(rng))); };  // (1, 10^4]
  auto pareto = [&] {
    const double a = 1.2, tail = 1 - std::pow(hi, -a);
    double x;
    do {
      x = std::pow(1 - u(rng) * tail, -1 / a);
    } while (!(x > 1 && x <= hi));
    return x;
  };
  for (double acc : {0.01, 0.03}) {
    for (int law = 0; law < 2; law++) {
      auto s = sketch(0, 10000, acc);
      std::vector<double> values(n);
      for (auto& v : values) {
        v = law == 0 ? logUniform() : pareto();
        s->Add(v);
      }
      std::sort(values.begin(), values.end());
      for (int i = 0; i <= 100; i++) {
        const double q = i / 100.0;
        const double want = values[static_cast<size_t>(std::floor((n - 1) * q))];
        const double got = s->Quantile(q);
        ASSERT_LE(std::abs(got - want), acc * want * (1 + 1e-9)) << "acc " << acc << " law " << law << " q " << q;
      }
    }
  }
}

TEST(HistogramTest, WindowedFiguresForget) {
  ManualUnixClock clock(kT + 500 * kMs);
  auto h = NewHistogram(kSec, 2, 0, 1000, 0.01);
  ASSERT_TRUE(h.has_value());
  (*h)->Add(100);
  (*h)->Add(10);
  // Two values: rank (n-1)q stays in the lower one's bin below q = 1.
  auto [qs, avg] = (*h)->Quantiles({1, 0.9});
  ASSERT_EQ(qs.size(), 2u);
  EXPECT_NEAR(qs[0], 100.4946, 1e-4);
  EXPECT_NEAR(qs[1], 10.0747, 1e-4);
  EXPECT_DOUBLE_EQ(avg, 55);
  EXPECT_DOUBLE_EQ((*h)->Avg(), 55);
  clock.Set(kT + 1200 * kMs);
  EXPECT_NEAR((*h)->Quantile(1), 100.4946, 1e-4);
  EXPECT_EQ((*h)->Format("lat"),
            R"({"metric":"lat","now":1700000001.20,"avg":55.00,"p50":10.07,"p90":10.07,"p99":10.07,)"
            R"("snapshot":[{"u":1700000000.50,"avg":55.00,"p50":10.07,"p90":10.07,"p99":10.07}]})");
  clock.Set(kT + 2 * kSec);
  EXPECT_EQ((*h)->Quantile(0.5), 0);
  EXPECT_EQ((*h)->Avg(), 0);
  EXPECT_EQ((*h)->Sum().N, 0);
  EXPECT_EQ((*h)->Format(""),
            R"({"now":1700000002.00,"avg":0.00,"p50":0.00,"p90":0.00,"p99":0.00,)"
            R"("snapshot":[{"u":1700000001.00,"avg":0.00,"p50":0.00,"p90":0.00,"p99":0.00}]})");
  auto one = NewHistogram(kSec, 1, 0, 1000, 0.01);
  EXPECT_EQ((*one)->Format(""), R"({"now":1700000002.00,"avg":0.00,"p50":0.00,"p90":0.00,"p99":0.00,"snapshot":null})");
}

TEST(HistogramTest, ConcurrentAddsInOneIntervalCountExactly) {
  ManualUnixClock clock(kT + 10 * kMs);
  auto h = *NewHistogram(kSec, 10, 0, 10000, 0.03);
  h->Add(0);  // claims the slot before the race (see the counter's test)
  std::vector<std::jthread> threads;
  for (int t = 0; t < 16; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; i++) h->Add(1 + t);
    });
  }
  threads.clear();
  EXPECT_EQ(h->Sum().N, 16 * 2000 + 1);
  EXPECT_DOUBLE_EQ(h->Sum().Sum, 2000.0 * (16 * 17 / 2));
}

}  // namespace
}  // namespace storagecore::stats
