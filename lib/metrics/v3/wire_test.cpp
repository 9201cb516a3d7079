#include "lib/metrics/v3/wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <msgpack.hpp>

#include "lib/metrics/v3/ring.h"

namespace metrics::v3 {
namespace {

std::string hexOf(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(V3Wire, RateCounterEntryByteForByte) {
  Buffer d = newDatagram();
  marshalEntry(d, "a.b", "rate", kRateCounter, 3, 0, "", {}, {});
  FillArrayHeader(d, 0, 1);
  std::string want = hexOf({0xDC, 0, 1, 0xDC, 0, 6, 0xDA, 0, 4}) + "emit" + hexOf({0xDA, 0, 0x0C}) + "rate_counter" +
                     hexOf({0xDA, 0, 8}) + "a.b.rate" + hexOf({0xDA, 0, 1}) + "3" + hexOf({0xDA, 0, 0}) +
                     hexOf({0xDA, 0, 0});
  EXPECT_EQ(d, want);
  // An independent decoder reads it as one entry of six strings.
  msgpack::object_handle oh = msgpack::unpack(d.data(), d.size());
  auto entries = oh.get().as<std::vector<std::vector<std::string>>>();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], (std::vector<std::string>{"emit", "rate_counter", "a.b.rate", "3", "", ""}));
  putDatagram(std::move(d));
  EXPECT_EQ(newDatagram().size(), 3u);
}

TEST(V3Wire, ValueTexts) {
  const std::tuple<int64_t, double, std::string> cases[] = {
      {0, 0, "0"},
      {-3, 0, "-3"},
      {0, 2.5, "2.5"},
      {0, 0.0000001, "0.0000001"},
      {0, 0.1, "0.1"},
      {0, INFINITY, "0"},
      {0, NAN, "0"},
      {0, -9223372036854775808.0, "-9223372036854775808"},
      {0, 9223372036854775808.0, "9223372036854775808"},
      {5, -INFINITY, "0"},
      {7, 0.5, "7.5"},
      {0, -1.25, "-1.25"},
  };
  for (const auto& [v, f, want] : cases) {
    EXPECT_EQ(valueText(v, f), want) << v << " " << f;
    Buffer b;
    appendFloat64WithSize(b, static_cast<double>(v) + f);
    EXPECT_EQ(static_cast<size_t>((static_cast<unsigned char>(b[1]) << 8) | static_cast<unsigned char>(b[2])),
              b.size() - 3);
  }
  EXPECT_EQ(int64StrSize(INT64_MIN), 20u);
  EXPECT_EQ(int64StrSize(0), 1u);
}

TEST(V3Wire, TagTexts) {
  Buffer global;
  std::vector<T> g{{"g", "1"}, {"bad", ""}, {"x\x80", "1"}};
  appendTags(global, g);
  EXPECT_EQ(global, "g=1");
  std::vector<std::string> names{"a", "b"}, values{"x", "y"};
  for (const auto& [glob, want] : {std::pair<std::string, std::string>{"g=1", "g=1|a=x|b=y"}, {"", "a=x|b=y"}}) {
    Buffer d;
    marshalEntry(d, "m", "", kStore, 1, 0, glob, names, values);
    msgpack::object_handle oh = msgpack::unpack(d.data(), d.size());
    auto e = oh.get().as<std::vector<std::string>>();
    EXPECT_EQ(e[4], want);
    EXPECT_EQ(e[1], "store");
  }
  Buffer none;
  marshalEntry(none, "m", "", kUnset, 1, 0, "", {}, {});
  msgpack::object_handle oh = msgpack::unpack(none.data(), none.size());
  EXPECT_EQ(oh.get().as<std::vector<std::string>>()[1], "unknown");
}

TEST(V3Wire, ValidityAndHash) {
  EXPECT_FALSE(isValidString(""));
  EXPECT_TRUE(isValidString(std::string(255, 'a')));
  EXPECT_FALSE(isValidString(std::string(256, 'a')));
  EXPECT_FALSE(isValidString("a\xff"));
  EXPECT_EQ(hashNew(), 0x811C9DC5u);
  EXPECT_EQ(hashAdd(hashNew(), ""), 0x811C9DC5u);
  EXPECT_EQ(hashAdd(hashNew(), "a"), 0xE40C292Cu);
  EXPECT_EQ(hashAdd(hashAdd(hashNew(), "ab"), "c"), hashAdd(hashNew(), "abc"));
  // Over characters: é (U+00E9) is one step with 0xE9; a stray byte counts as U+FFFD.
  EXPECT_EQ(hashAdd(hashNew(), "\xC3\xA9"), (0x811C9DC5u ^ 0xE9u) * 16777619u);
  EXPECT_EQ(hashAdd(hashNew(), "\xFF"), (0x811C9DC5u ^ 0xFFFDu) * 16777619u);
  EXPECT_EQ(hashAdd(hashNew(), "\xC3"), (0x811C9DC5u ^ 0xFFFDu) * 16777619u);
}

TEST(V3Ring, CapacityFullAndOneMore) {
  ringBuffer<int> r(1000);
  EXPECT_EQ(r.capacity(), 1024u);
  for (int i = 0; i < 1024; i++) ASSERT_TRUE(r.offer(i));
  EXPECT_FALSE(r.offer(1024));
  EXPECT_EQ(r.poll(), 0);
  EXPECT_TRUE(r.offer(1024));
  EXPECT_FALSE(r.offer(1025));
  for (int i = 1; i <= 1024; i++) ASSERT_EQ(r.poll(), i);
  EXPECT_EQ(r.poll(), std::nullopt);
  EXPECT_EQ(ringBuffer<int>(1024).capacity(), 1024u);
}

TEST(V3Ring, ManyProducersOneConsumer) {
  ringBuffer<int64_t> r(1024);
  std::atomic<int64_t> offered{0}, sum{0};
  std::atomic<bool> done{false};
  std::thread consumer([&] {
    for (;;) {
      if (auto v = r.poll()) {
        sum += *v;
      } else if (done) {
        while (auto v = r.poll()) sum += *v;
        return;
      }
    }
  });
  std::vector<std::jthread> producers;
  for (int t = 0; t < 8; t++) {
    producers.emplace_back([&] {
      for (int64_t i = 1; i <= 20000; i++) {
        if (r.offer(i)) offered += i;
      }
    });
  }
  producers.clear();
  done = true;
  consumer.join();
  EXPECT_EQ(sum.load(), offered.load());  // every accepted item arrives once
  EXPECT_GT(offered.load(), 0);
}

}  // namespace
}  // namespace metrics::v3
