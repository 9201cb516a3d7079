#include "lib/storagecore/meter/emit.h"

#include <gtest/gtest.h>

#include "lib/storagecore/meter/map.h"

namespace storagecore::meter {
namespace {

std::shared_ptr<Metric> peerMetric(const std::string& name) {
  Client client{v3wrapper::NewNoopClient()};
  auto m = client.NewMeterMetric(name, {"reason", "peer", "async"});
  m->WithMeterPrefix("qgate")->WithMeterTag("peer");
  return m;
}

int64_t counterSum(const std::shared_ptr<convoy::expvar::Var>& v) {
  auto* c = dynamic_cast<Counter*>(v.get());
  return c != nullptr ? c->Sum() : -1;
}

std::shared_ptr<Map> publishedMap(const std::string& key) {
  return std::dynamic_pointer_cast<Map>(convoy::expvar::Get(key));
}

TEST(EmitTest, TagAndKey) {
  EXPECT_EQ(Tag("peer", "").Value, "-");
  EXPECT_EQ(Tag("peer", "a").Value, "a");
  auto m = peerMetric("acquire.error");
  EXPECT_EQ(WithTags(m, {}).emitKey(IncrCounter(1)), "qgate.acquire.error.counter");
  EXPECT_EQ(WithTags(m, {}).emitKey(WithSuffix("").IncrCounter(1)), "qgate.acquire.error");
}

TEST(EmitTest, SplitByMeterTag) {
  auto m = peerMetric("split.error");
  auto e = WithTags(m, {Tag("reason", "timeout"), Tag("peer", "10.0.0.7:9000"), Tag("async", "true")});
  (void)e.MeterEmit1(IncrCounter(1));
  (void)e.MeterEmit1(IncrCounter(2));
  auto map = publishedMap("qgate.split.error.counter");
  ASSERT_TRUE(map);
  EXPECT_EQ(counterSum(map->Get("$total")), 3);
  EXPECT_EQ(counterSum(map->Get("10.0.0.7:9000")), 3);
  EXPECT_EQ(map->Size(), 2);

  // Without the meter tag among the tags: only "$total".
  (void)WithTags(m, {Tag("reason", "x")}).MeterEmit1(IncrCounter(1));
  EXPECT_EQ(counterSum(map->Get("$total")), 4);
  EXPECT_EQ(map->Size(), 2);

  // 999 peers fill the map (1000 keys with "$total"); a new peer then only
  // counts in "$total", a known one still counts.
  for (int i = 1; i < 999; i++) (void)WithTags(m, {Tag("peer", "p" + std::to_string(i))}).MeterEmit1(IncrCounter(1));
  EXPECT_EQ(map->Size(), 1000);
  (void)WithTags(m, {Tag("peer", "new")}).MeterEmit1(IncrCounter(1));
  EXPECT_EQ(map->Size(), 1000);
  EXPECT_EQ(map->Get("new"), nullptr);
  (void)e.MeterEmit1(IncrCounter(1));
  EXPECT_EQ(counterSum(map->Get("10.0.0.7:9000")), 4);
  EXPECT_EQ(counterSum(map->Get("$total")), 4 + 998 + 1 + 1);
}

TEST(EmitTest, PlainMeterAndKindMismatch) {
  Client client{v3wrapper::NewNoopClient()};
  auto m = client.NewMeterMetric("plain.error", {"reason"});
  (void)WithTags(m, {Tag("reason", "a")}).MeterEmit1(IncrCounter(5));
  EXPECT_EQ(counterSum(convoy::expvar::Get("plain.error.counter")), 5);

  // A name held by a variable of another kind is left alone.
  auto other = std::make_shared<convoy::expvar::Int>();
  ASSERT_TRUE(PublishMeter("taken.error.counter", other));
  auto t = client.NewMeterMetric("taken.error", {});
  t->WithMeterTag("peer");
  (void)WithTags(t, {Tag("peer", "a")}).MeterEmit1(IncrCounter(1));
  EXPECT_EQ(convoy::expvar::Get("taken.error.counter"), other);
  EXPECT_EQ(other->Value(), 0);
}

TEST(EmitTest, PublishMeterOnce) {
  auto a = std::make_shared<convoy::expvar::Int>();
  auto b = std::make_shared<convoy::expvar::Int>();
  EXPECT_FALSE(PublishMeter("publish.once", nullptr));
  EXPECT_TRUE(PublishMeter("publish.once", a));
  EXPECT_FALSE(PublishMeter("publish.once", b));
  EXPECT_EQ(convoy::expvar::Get("publish.once"), a);
}

TEST(EmitTest, MapStringAndDelete) {
  Map m;
  EXPECT_EQ(m.String(), "{}");
  auto v = std::make_shared<convoy::expvar::Int>();
  m.Set("b", v);
  m.Set("a", v);
  EXPECT_EQ(m.String(), R"({"a": 0, "b": 0})");
  m.Delete("zz");
  EXPECT_EQ(m.Size(), 2);
  m.Delete("a");
  EXPECT_EQ(m.Size(), 1);
  EXPECT_EQ(m.Get("a"), nullptr);
  EXPECT_EQ(m.String(), R"({"b": 0})");
  EXPECT_TRUE(m.Set("a", v));  // a deleted key comes back as new
  EXPECT_EQ(m.Size(), 2);
}

}  // namespace
}  // namespace storagecore::meter
