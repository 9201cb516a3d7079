#include "lib/metrics/v3/reservoir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "lib/platform/worker.h"

namespace metrics::v3 {
namespace {

// Sends every aggregate once: the (suffix, kind, number) of each value, in order.
std::vector<std::tuple<std::string, mType, double>> sendOnce(queue& q, int64_t now = 1) {
  std::vector<std::tuple<std::string, mType, double>> out;
  for (auto& n : q.nodes()) {
    for (auto& v : n->marshal(now)) out.emplace_back(v.suffix, v.kind, v.valuef + static_cast<double>(v.value));
  }
  return out;
}

TEST(V3Measures, Kinds) {
  Value r = Incr(3);
  EXPECT_EQ(r.suffix, "rate");
  EXPECT_EQ(r.kind, kRateCounter);
  EXPECT_EQ(r.value, 3);
  EXPECT_EQ(r.valuef, 0);
  Value s = Store(7);
  EXPECT_EQ(s.suffix, "store");
  EXPECT_EQ(s.kind, kStore);
  EXPECT_EQ(s.valuef, kNegInf);
  Value l = WithSuffix("latency").Storef(2.5);
  EXPECT_EQ(l.value, 0);
  EXPECT_EQ(l.valuef, 2.5);
  EXPECT_EQ(WithSuffix("").Observe(4).kind, kTimer);
  EXPECT_EQ(WithSuffix("").IncrMeterf(1.5).kind, kMeter);
}

TEST(V3Reservoirs, Counters) {
  queue q;
  q.mergeOrInsert(WithSuffix("").IncrCounter(0), 0);
  EXPECT_EQ(sendOnce(q), (std::vector<std::tuple<std::string, mType, double>>{{"", kCounter, 0}}));
  EXPECT_TRUE(sendOnce(q).empty());  // nothing since the last send
  q.mergeOrInsert(WithSuffix("").IncrCounter(5), 0);
  q.mergeOrInsert(WithSuffix("").IncrCounter(-5), 0);
  EXPECT_TRUE(sendOnce(q).empty());  // adds up to exactly 0
  q.mergeOrInsert(Incr(2), 0);
  q.mergeOrInsert(WithSuffix("rate").Incrf(0.5), 0);
  EXPECT_EQ(std::get<2>(sendOnce(q)[0]), 2.5);
  // The first kind of a suffix fixes its aggregate.
  queue mixed;
  mixed.mergeOrInsert(WithSuffix("x").IncrCounter(3), 0);
  mixed.mergeOrInsert(WithSuffix("x").IncrMeter(4), 0);
  auto sent = sendOnce(mixed);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<1>(sent[0]), kCounter);
  EXPECT_EQ(std::get<2>(sent[0]), 7);
}

TEST(V3Reservoirs, Stores) {
  queue q;
  q.mergeOrInsert(Store(1), 0);
  q.mergeOrInsert(Store(9), 0);
  auto sent = sendOnce(q);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<2>(sent[0]), 9);
  EXPECT_TRUE(sendOnce(q).empty());
  q.mergeOrInsert(WithSuffix("store").Storef(kNegInf), 0);  // the number is in the integer part: 0
  EXPECT_EQ(std::get<2>(sendOnce(q)[0]), 0);
  q.mergeOrInsert(WithSuffix("store").Storef(NAN), 0);
  EXPECT_TRUE(std::isnan(std::get<2>(sendOnce(q)[0])));
}

TEST(V3Reservoirs, SuffixOrderAndExpiry) {
  queue q;
  for (const char* s : {"b", "a", "c", "a", "b"}) q.mergeOrInsert(WithSuffix(s).IncrCounter(1), 0);
  for (int round = 0; round < 2; round++) {
    q.mergeOrInsert(WithSuffix("c").IncrCounter(1), 0);
    q.mergeOrInsert(WithSuffix("a").IncrCounter(1), 0);
    q.mergeOrInsert(WithSuffix("b").IncrCounter(1), 0);
    auto sent = sendOnce(q, 100 + round);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(std::get<0>(sent[0]), "b");
    EXPECT_EQ(std::get<0>(sent[1]), "a");
    EXPECT_EQ(std::get<0>(sent[2]), "c");
  }
  // "a" keeps getting data; "b" and "c" go quiet and expire.
  q.mergeOrInsert(WithSuffix("a").IncrCounter(1), 0);
  sendOnce(q, 500);
  EXPECT_EQ(q.removeOlderThan(200), 2);
  q.mergeOrInsert(WithSuffix("b").IncrCounter(1), 0);  // a new aggregate at the tail
  auto sent = sendOnce(q, 600);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<0>(sent[0]), "b");
  EXPECT_EQ(q.nodes().size(), 2u);
  queue never;
  never.mergeOrInsert(WithSuffix("z").IncrCounter(1), 0);
  EXPECT_EQ(never.removeOlderThan(1000), 0);  // never marshalled: never removed
}

TEST(V3Reservoirs, Faults) {
  queue q;
  EXPECT_THROW(q.mergeOrInsert(WithSuffix(std::string(256, 's')).IncrCounter(1), 0), convoy::Fault);
  try {
    q.mergeOrInsert(WithSuffix("\xC3\xA9").IncrCounter(1), 0);
    FAIL();
  } catch (const convoy::Fault& f) {
    EXPECT_STREQ(f.what(), "invalid metric name suffix: \xC3\xA9");
  }
  EXPECT_THROW(q.mergeOrInsert(WithSuffix("u").Incr(1).suffix.empty() ? Value{} : Value{"u", kUnset, 1, 0}, 0),
               convoy::Fault);
  EXPECT_TRUE(q.empty());
}

TEST(V3Reservoirs, ConcurrentMergesAndSends) {
  queue q;
  std::atomic<bool> stop{false};
  double total = 0;
  std::thread sender([&] {
    while (!stop) {
      for (auto& [s, k, v] : sendOnce(q)) total += v;
    }
  });
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; t++) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 10000; i++) q.mergeOrInsert(WithSuffix(t % 2 ? "x" : "y").IncrCounter(1), 0);
    });
  }
  for (auto& t : ts) t.join();
  stop = true;
  sender.join();
  for (auto& [s, k, v] : sendOnce(q)) total += v;
  EXPECT_EQ(total, 80000);  // never twice, never lost
}

TEST(V3Histogram, WindowAndStatistics) {
  int64_t t0 = 1'000'000'000'000;
  // Ascending samples each open a bin at the tail; a later sample joins the
  // first bin whose mean is not below it.
  auto r = newReservoir(WithSuffix("lat").Observef(1), t0);
  for (int i = 2; i <= 100; i++) r->merge(WithSuffix("lat").Observef(i));
  r->merge(WithSuffix("lat").Observe(10));
  r->merge(WithSuffix("lat").Observe(0));  // ignored
  EXPECT_TRUE(r->marshal(t0 + 29'000'000'000).empty());  // the window is not over
  auto vs = r->marshal(t0 + windowHistogram::kWindowNanos);
  ASSERT_EQ(vs.size(), 9u);
  const char* names[] = {"lat.min", "lat.max", "lat.avg", "lat.sum", "lat.counter",
                         "lat.pct50", "lat.pct90", "lat.pct95", "lat.pct99"};
  for (size_t i = 0; i < 9; i++) {
    EXPECT_EQ(vs[i].suffix, names[i]);
    EXPECT_EQ(vs[i].kind, kStore);
  }
  EXPECT_EQ(vs[0].valuef, 1);
  EXPECT_EQ(vs[1].valuef, 100);
  EXPECT_EQ(vs[3].valuef, 5060);
  EXPECT_EQ(vs[4].valuef, 101);
  EXPECT_NEAR(vs[2].valuef, 5060.0 / 101, 1e-9);
  EXPECT_EQ(vs[5].valuef, 50);
  EXPECT_EQ(vs[8].valuef, 99);
  EXPECT_TRUE(r->marshal(t0 + 2 * windowHistogram::kWindowNanos).empty());  // reset, nothing new
}

TEST(V3Histogram, BinsStayBounded) {
  Histogram h(100);
  for (int i = 1; i <= 1000; i++) h.Insert(i * 1.5);
  EXPECT_EQ(h.bins(), 100u);
  EXPECT_EQ(h.Count(), 1000);
  EXPECT_EQ(h.Sum(), 1.5 * 1000 * 1001 / 2);
  EXPECT_LE(h.Min(), h.Percentile(0.5));
  EXPECT_LE(h.Percentile(0.5), h.Max());
  h.Reset();
  EXPECT_EQ(h.Count(), 0);
  EXPECT_EQ(h.bins(), 0u);
  EXPECT_EQ(h.Avg(), 0);
}

}  // namespace
}  // namespace metrics::v3
