#include "lib/metrics/record.h"

#include <gtest/gtest.h>

#include <random>

#include "lib/metrics/sender.h"
#include "lib/metrics/test_sink.h"

namespace metrics {
namespace {

TagEntry entry(std::string tb) { return std::make_shared<cachedTags>(cachedTags{std::move(tb)}); }

std::string bytes(std::initializer_list<int> head, std::string_view tail = {}) {
  std::string s;
  for (int b : head) s.push_back(static_cast<char>(b));
  s.append(tail);
  return s;
}

TEST(Record, ExamplesByteForByte) {
  metricEntity counter{kCounter, "svc", "req", 1, 0, entry("op=put")};
  std::string want = bytes({0xDC, 0, 6, 0xDA, 0, 4}, "emit") + bytes({0xDA, 0, 7}, "counter") +
                     bytes({0xDA, 0, 7}, "svc.req") + bytes({0xDA, 0, 1}, "1") + bytes({0xDA, 0, 6}, "op=put") +
                     bytes({0xDA, 0, 0});
  std::string got;
  counter.AppendTo(got);
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.size(), 46u);
  EXPECT_EQ(counter.MarshalSize(), 46u);

  metricEntity timer{kTimer, "", "lat", 12.5, 5, entry("")};
  std::string want38 = bytes({0xDC, 0, 6, 0xDA, 0, 4}, "emit") + bytes({0xDA, 0, 5}, "timer") +
                       bytes({0xDA, 0, 3}, "lat") + bytes({0xDA, 0, 4}, "12.5") + bytes({0xDA, 0, 0}) +
                       bytes({0xDA, 0, 1}, "5");
  got.clear();
  timer.AppendTo(got);
  EXPECT_EQ(got, want38);
  EXPECT_EQ(timer.MarshalSize(), 38u);

  // Decoded by an independent library.
  auto rs = testing::decodeDatagram(got);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].kind, "timer");
  EXPECT_EQ(rs[0].value, "12.5");
  EXPECT_EQ(rs[0].ts, "5");
}

TEST(Record, WireNames) {
  const std::pair<int, std::string_view> cases[] = {{0, "counter"}, {1, "timer"},        {2, "store"},
                                                    {3, "ts_store"}, {4, "rate_counter"}, {5, "meter"},
                                                    {6, "unknown"},  {-1, "unknown"}};
  for (auto [v, name] : cases) EXPECT_EQ(String(static_cast<metricsType>(v)), name) << v;
  EXPECT_TRUE(IsCounter(kMeter));
  EXPECT_TRUE(IsCounter(kRateCounter));
  EXPECT_FALSE(IsCounter(kTsStore));
}

TEST(Record, ValueTexts) {
  const std::pair<double, std::string_view> cases[] = {
      {2, "2"},          {1.5, "1.5"},          {0.01, "0.01"},       {-0.25, "-0.25"},
      {0.29, "0.28999"}, {3.999999, "3.99999"}, {0.000001, "0"},      {-0.000001, "-0"},
      {0, "0"},          {-0.0, "0"},           {123456.78901, "123456.78901"},
      {1e19, "0"},       {-1e19, "0"},          {std::nan(""), "0"},  {-9223372036854775808.0, "0"},
      {-3, "-3"},        {100.10000, "100.1"},
  };
  for (auto [v, want] : cases) {
    std::string s;
    appendFloat64(s, v);
    EXPECT_EQ(s, want) << v;
    EXPECT_EQ(floatStrSize(v), s.size()) << v;
  }
  const std::pair<int64_t, std::string_view> ints[] = {
      {0, "0"}, {7, "7"}, {-12, "-12"}, {INT64_MIN, "-9223372036854775808"}, {INT64_MAX, "9223372036854775807"}};
  for (auto [v, want] : ints) {
    std::string s;
    appendInt64(s, v);
    EXPECT_EQ(s, want);
    EXPECT_EQ(int64StrSize(v), s.size());
  }
}

TEST(Record, MarshalSizeMatchesWhatIsWritten) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> wide(-1e6, 1e6), unit(-1, 1);
  std::uniform_int_distribution<int64_t> ints(-1000000, 1000000);
  for (int i = 0; i < 20000; i++) {
    double v;
    switch (i % 4) {
      case 0: v = wide(rng); break;
      case 1: v = unit(rng); break;
      case 2: v = static_cast<double>(ints(rng)); break;
      default: v = static_cast<double>(ints(rng)) / 100000.0; break;  // five fraction digits
    }
    metricEntity e{static_cast<metricsType>(i % 6), i % 2 ? "p" : "", "n" + std::to_string(i), v, i % 3 ? i : 0,
                   entry(i % 5 ? "a=b" : "")};
    std::string buf;
    e.AppendTo(buf);
    ASSERT_EQ(buf.size(), e.MarshalSize()) << v;
    auto rs = testing::decodeDatagram(buf);
    std::string text;
    appendFloat64(text, v);
    ASSERT_EQ(rs[0].value, text);
    std::vector<char> out(e.MarshalSize());
    e.MarshalTo(out);
    ASSERT_EQ(std::string(out.begin(), out.end()), buf);
  }
}

TEST(Record, MarshalToWrongSizeIsAFault) {
  metricEntity e{kCounter, "", "a", 1, 0, entry("")};
  std::vector<char> out(e.MarshalSize() + 1);
  EXPECT_DEATH(e.MarshalTo(out), "buf size err");
}

TEST(Record, CountersOfOneKeyAreSummed) {
  TagEntry a = entry("x=1"), b = entry("x=1");  // equal text, distinct entries
  metricEntities ms{{kCounter, "p", "c", 1, 0, a}, {kCounter, "p", "c", 2, 0, a}, {kCounter, "p", "c", 3, 0, a}};
  ASSERT_EQ(mergeCounters(ms), 1u);
  EXPECT_EQ(ms[0].v, 6);

  metricEntities two{{kCounter, "p", "c", 1, 0, a}, {kCounter, "p", "c", 2, 0, b}, {kMeter, "p", "c", 4, 0, a},
                     {kCounter, "p", "c", 3, 0, b}};
  ASSERT_EQ(mergeCounters(two), 3u);
  EXPECT_EQ(two[0].v, 1);
  EXPECT_EQ(two[1].v, 5);
  EXPECT_EQ(two[1].tagEntry, b);
  EXPECT_EQ(two[2].mt, kMeter);
}

}  // namespace
}  // namespace metrics
