#include "lib/logging/wrappers.h"

#include <gtest/gtest.h>

#include "lib/logging/logs/span_context.h"
#include "lib/logging/source_product_info.h"

namespace logging {
namespace {

// A back end that records the fields each record was given.
struct Recorded {
  std::vector<std::string> records;
};

class FieldsLogger final : public StdLogger {
 public:
  FieldsLogger(Fields f, Recorded* out) : fields_(std::move(f)), out_(out) {}
  bool Enabled(Level) const override { return true; }
  void LogArgs(Level, const FormatLoc& f, ArgSpan) override {
    std::string text(f.text);
    for (const auto& [k, v] : fields_) text += " " + k + "=" + v.Text();
    out_->records.push_back(text);
  }

 private:
  Fields fields_;
  Recorded* out_;
};

std::shared_ptr<DynWrapperLogger> first(Recorded* out, FieldGetter getter) {
  return DynWrapperLogger::First(
      std::move(getter),
      [out](Fields f) { return std::make_shared<FieldsLogger>(std::move(f), out); },
      [](Level) { return true; });
}

TEST(DynWrapperLogger, LaterLayersWinAndSiblingsStayApart) {
  Recorded out;
  int calls = 0;
  auto parent = first(&out, [&] {
    ++calls;
    return Fields{{"a", 2}, {"b", 3}};
  });
  auto child = parent->WithFields({{"a", 1}});
  auto sibling = parent->WithFields({{"c", 4}});
  auto dynChild = parent->WithDynFields([] { return Fields{{"b", 9}}; });
  child->Info("child");
  parent->Info("parent");
  sibling->Info("sibling");
  dynChild->Info("dyn");
  EXPECT_EQ(out.records, (std::vector<std::string>{"child a=1 b=3", "parent a=2 b=3",
                                                   "sibling a=2 b=3 c=4", "dyn a=2 b=9"}));
  EXPECT_EQ(calls, 4) << "the getter runs once per record through its layer";

  Recorded none;
  auto empty = first(&none, [] { return Fields{}; });
  EXPECT_FALSE(empty->EvalDynFields().has_value());
  empty->Warn("no fields");
  EXPECT_EQ(none.records, std::vector<std::string>{"no fields"});
}

TEST(DynWrapperLogger, WithTracesAddsSpanIdsOnlyForARecordingSpan) {
  convoy::Context ctx = convoy::WithValue(convoy::Background(), "K_LOGID", std::string("L1"));
  Fields plain = DynWrapperLogger::GetStaticFields(ctx);
  EXPECT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain["inner_context"].Text(), "context(L1)");

  logs::SpanContext span;
  span.traceId.bytes[15] = 0x1f;
  span.spanId.bytes[0] = 0xa0;
  span.flags.value = 1;
  span.recording = true;
  Fields traced = DynWrapperLogger::GetStaticFields(logs::ContextWithSpan(ctx, span));
  EXPECT_EQ(traced["trace_id"].Text(), "0000000000000000000000000000001f");
  EXPECT_EQ(traced["span_id"].Text(), "a000000000000000");
  EXPECT_EQ(traced["trace_flags"].Text(), "01");
  ASSERT_NE(traced["span_id"].As<logs::SpanID>(), nullptr);
}

class Recorder final : public FormatLogger {
 public:
  void Debugf(const FormatLoc&, ArgSpan) override { calls += "D"; }
  void Errorf(const FormatLoc&, ArgSpan) override { calls += "E"; }
  void Fatalf(const FormatLoc&, ArgSpan) override { calls += "F"; }
  void Infof(const FormatLoc&, ArgSpan) override { calls += "I"; }
  void Tracef(const FormatLoc&, ArgSpan) override { calls += "T"; }
  void Warnf(const FormatLoc&, ArgSpan) override { calls += "W"; }
  std::string calls;
};

TEST(WrapperLogger, NoticeGoesToInfo) {
  auto target = std::make_shared<Recorder>();
  WrapperLogger w(target);
  w.Trace("t");
  w.Debug("d");
  w.Info("i");
  w.Notice("n");
  w.Warn("w");
  w.Error("e");
  w.Fatal("f");
  EXPECT_EQ(target->calls, "TDIIWEF");
}

TEST(SourceProductInfo, FirstValueStaysAndJsonRoundTrips) {
  SourceProductInfo info;
  EXPECT_EQ(info.Get("SourceProductName"), "Unknown");
  EXPECT_EQ(info.ToJSON(), R"({"InfoMap":null})");
  info.Set("SourceProductName", "convoy");
  info.Set("SourceProductName", "other");
  EXPECT_EQ(info.Get("SourceProductName"), "convoy");
  EXPECT_EQ(info.Get("SourcePodName"), "Unknown");
  auto back = SourceProductInfo::FromJSON(info.ToJSON());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Get("SourceProductName"), "convoy");
  EXPECT_FALSE(SourceProductInfo::FromJSON(R"({"InfoMap":{"a":1}})").has_value());
  EXPECT_FALSE(SourceProductInfo::FromJSON("[1]").has_value());
}

}  // namespace
}  // namespace logging
