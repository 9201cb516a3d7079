#include "lib/platform/opentracing/opentracing.h"

#include <gtest/gtest.h>

namespace opentracing {
namespace {

TEST(KVTest, ConversionAndItsErrors) {
  const Value kv[] = {std::string("s"), std::string("x"), std::string("n"), int64_t(-3), std::string("u"), uint64_t(4),
                      std::string("f"), 1.5, std::string("b"), true, std::string("e"), convoy::Error::New("boom"),
                      std::string("nil"), Value()};
  auto f = InterleavedKVToFields(kv);
  ASSERT_TRUE(f.has_value());
  const Field::Type want[] = {Field::Type::String,  Field::Type::Int64, Field::Type::Uint64, Field::Type::Float64,
                              Field::Type::Bool,    Field::Type::Error, Field::Type::Object};
  ASSERT_EQ(f->size(), std::size(want));
  for (size_t i = 0; i < std::size(want); i++) EXPECT_EQ((*f)[i].FieldType(), want[i]) << i;
  EXPECT_EQ((*f)[3].ValueString(), "1.5");
  EXPECT_EQ((*f)[5].ValueString(), "boom");
  EXPECT_EQ((*f)[6].ValueString(), "<nil>");

  const Value odd[] = {std::string("k")};
  EXPECT_EQ(InterleavedKVToFields(odd).error().Text(), "non-even keyValues len: 1");
  const Value badKey[] = {std::string("k"), 1, int64_t(2), 3};
  EXPECT_EQ(InterleavedKVToFields(badKey).error().Text(), "non-string key (pair #1): 2");
}

TEST(LogDataTest, RecordForm) {
  auto r = LogData{convoy::TimePoint(std::chrono::seconds(5)), "evt", int64_t(7)}.ToLogRecord();
  EXPECT_EQ(r.Timestamp, convoy::TimePoint(std::chrono::seconds(5)));
  ASSERT_EQ(r.Fields.size(), 2u);
  EXPECT_EQ(r.Fields[0].Key(), "event");
  EXPECT_EQ(r.Fields[1].Key(), "payload");
  auto now = LogData{{}, "e", {}}.ToLogRecord();
  EXPECT_NE(now.Timestamp, convoy::TimePoint{});
  EXPECT_EQ(now.Fields.size(), 1u);
}

TEST(CarrierTest, HTTPHeadersReplaceAndVisitEveryValue) {
  convoy::http::Header h;
  h.Add("X-A", "1");
  h.Add("x-a", "2");
  HTTPHeadersCarrier c(h);
  std::vector<std::string> seen;
  ASSERT_FALSE(c.ForeachKey([&](std::string_view k, std::string_view v) {
    seen.push_back(std::string(k) + "=" + std::string(v));
    return convoy::Error{};
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"X-A=1", "X-A=2"}));
  ASSERT_FALSE(c.Set("x-a", "3"));
  EXPECT_EQ(h.Values("X-A")->size(), 1u);
  EXPECT_EQ(h.Get("X-A"), "3");
}

TEST(GlobalTracerTest, NoopUntilInstalled) {
  EXPECT_FALSE(IsGlobalTracerRegistered());
  auto t = GlobalTracer();
  ASSERT_NE(dynamic_cast<NoopTracer*>(t.get()), nullptr);
  auto s = t->StartSpan("x", {Tag("k", std::string("v")), StartTime(convoy::TimePoint{})});
  s->SetBaggageItem("k", "v");
  EXPECT_EQ(s->BaggageItem("k"), "");
  TextMapCarrier m;
  EXPECT_FALSE(t->Inject(*s->Context(), Format::TextMap, m));
  EXPECT_EQ(t->Extract(Format::TextMap, m).error(), ErrSpanContextNotFound);

  auto mine = std::make_shared<NoopTracer>();
  SetGlobalTracer(mine);
  SetGlobalTracer(nullptr);  // ignored
  EXPECT_EQ(GlobalTracer(), mine);
  EXPECT_TRUE(IsGlobalTracerRegistered());
}

}  // namespace
}  // namespace opentracing
