#include "lib/logging/hooked/trace_hook.h"

#include <gtest/gtest.h>

#include "lib/platform/otel/sdk.h"
#include "lib/tracing/telemetry/telemetry.h"

namespace logging::hooked {
namespace {

struct Spans {
  std::shared_ptr<otel::InMemoryExporter> exp = std::make_shared<otel::InMemoryExporter>();
  std::shared_ptr<otel::SdkTracerProvider> tp = otel::NewSdkTracerProvider(
      {.sampler = otel::AlwaysOn(), .processors = {otel::NewSimpleSpanProcessor(exp)}});
  otel::StartResult start(const convoy::Context& ctx) { return tp->GetTracer("test")->Start(ctx, "job"); }
  otel::SpanData ended(otel::StartResult& r) {
    r.span->End();
    auto spans = exp->GetSpans();
    EXPECT_EQ(spans.size(), 1u);
    return spans.empty() ? otel::SpanData{} : spans.back();
  }
};

std::shared_ptr<const TraceHookConfig> defaultConfig(TraceOps t = {}) {
  Ops ops;
  ops.TraceConfig = std::move(t);
  setDefaultTraceHookConfig(ops);
  return ops.traceHookConfig;
}

std::string attr(const otel::Event& e, std::string_view key) {
  for (auto& kv : e.attributes) {
    if (kv.key == key) return otel::Emit(kv.value);
  }
  return "<none>";
}

TEST(TraceHook, RecordWithoutContextPassesUnchanged) {
  auto hook = NewTraceHook(defaultConfig());
  Entry e;
  e.Level = ErrorLevel;
  e.Message = "m";
  e.Data = {{"a", 1}, {"request_id", "caller"}};
  EXPECT_FALSE(hook->Fire(e));
  EXPECT_EQ(e.Message, "m");
  ASSERT_EQ(e.Data.size(), 2u);
  EXPECT_EQ(e.Data["request_id"].Text(), "caller");
  EXPECT_FALSE(e.Context);
}

TEST(TraceHook, NonRecordingSpanGainsOnlyRequestValues) {
  auto hook = NewTraceHook(defaultConfig());
  convoy::Context ctx = convoy::WithValue(convoy::Background(), "request_id", std::string("r-1"));
  ctx = convoy::WithValue(ctx, "account_id", std::string("acc"));
  otel::SpanContext sc;
  sc.traceId.bytes[0] = 1;
  sc.spanId.bytes[0] = 2;
  sc.flags = otel::kFlagSampled;
  ctx = otel::ContextWithRemoteSpanContext(ctx, sc);
  Entry e;
  e.Level = ErrorLevel;
  e.Data = {{"inner_context", ctx}, {"request_id", "caller"}};
  hook->Fire(e);
  EXPECT_EQ(e.Data.size(), 2u);
  EXPECT_EQ(e.Data["request_id"].Text(), "r-1");  // the context's value wins
  EXPECT_EQ(e.Data["account_id"].Text(), "acc");
  EXPECT_EQ(e.Data.count("inner_context"), 0u);
  EXPECT_EQ(e.Data.count("trace_id"), 0u);
}

TEST(TraceHook, WarningAddsEventErrorFailsSpan) {
  Spans s;
  auto hook = NewTraceHook(defaultConfig());
  {
    auto r = s.start(convoy::Background());
    Entry e;
    e.Level = WarnLevel;
    e.Message = "slow";
    e.Context = r.ctx;
    hook->Fire(e);
    auto sc = r.span->GetSpanContext();
    EXPECT_EQ(e.Data["trace_id"].Text(), sc.traceId.String());
    EXPECT_EQ(e.Data["span_id"].Text(), sc.spanId.String());
    EXPECT_EQ(e.Data["trace_flags"].Text(), "01");
    auto d = s.ended(r);
    ASSERT_EQ(d.events.size(), 1u);
    EXPECT_EQ(d.events[0].name, "log");
    EXPECT_EQ(attr(d.events[0], "otel.log.message"), "slow");
    EXPECT_EQ(attr(d.events[0], "otel.log.severity.text"), "WARN");
    EXPECT_EQ(d.status.code, otel::StatusCode::Unset);
  }
  s.exp->Reset();
  {
    auto r = s.start(convoy::Background());
    Entry e;
    e.Level = ErrorLevel;
    e.Message = "broken";
    e.Context = r.ctx;
    hook->Fire(e);
    auto d = s.ended(r);
    EXPECT_EQ(d.status.code, otel::StatusCode::Error);
    EXPECT_EQ(d.status.description, "broken");
    ASSERT_EQ(d.events.size(), 2u);
    EXPECT_EQ(attr(d.events[0], "otel.log.severity.text"), "ERROR");
    EXPECT_EQ(d.events[1].name, "exception");
    EXPECT_EQ(attr(d.events[1], "exception.message"), "broken");
    EXPECT_NE(attr(d.events[1], "exception.stacktrace"), "<none>");
    EXPECT_FALSE(attr(d.events[1], "exception.stacktrace").empty());
  }
}

TEST(TraceHook, FatalErrorSpanLevelMakesWarningsFail) {
  Spans s;
  TraceOps t;
  t.ErrorTraceLogToSpanLevel = LevelFatal;
  auto hook = NewTraceHook(defaultConfig(t));
  auto r = s.start(convoy::Background());
  Entry e;
  e.Level = WarnLevel;
  e.Message = "w";
  e.Context = r.ctx;
  hook->Fire(e);
  EXPECT_EQ(s.ended(r).status.code, otel::StatusCode::Error);
}

TEST(TraceHook, ConfigurationFromTraceOps) {
  auto def = defaultConfig();
  EXPECT_TRUE(def->RecordStackTraceInSpan);
  EXPECT_EQ(def->EnableLevels, (std::vector<HookLevel>{PanicLevel, FatalLevel, ErrorLevel, InfoLevel, WarnLevel,
                                                       DebugLevel, TraceLevel}));
  EXPECT_EQ(def->ErrorSpanLevel, ErrorLevel);

  TraceOps t;
  t.EnableTraceLogLevels = {LevelNotice, LevelWarn};
  EXPECT_EQ(defaultConfig(t)->EnableLevels, std::vector<HookLevel>{WarnLevel});
  EXPECT_EQ(NewTraceHook(defaultConfig(t))->Levels(), std::vector<HookLevel>{WarnLevel});
  EXPECT_TRUE(NewTraceHook(nullptr)->Levels().empty());

  const std::pair<Level, HookLevel> table[] = {
      {LevelTrace, TraceLevel}, {LevelDebug, DebugLevel}, {LevelInfo, InfoLevel},  {LevelNotice, WarnLevel},
      {LevelWarn, WarnLevel},   {LevelError, ErrorLevel}, {LevelFatal, WarnLevel}, {static_cast<Level>(9), ErrorLevel}};
  for (auto [in, out] : table) EXPECT_EQ(FormatHookLevel(in), out) << in;
  EXPECT_EQ(OtelSeverityText(WarnLevel), "WARN");
  EXPECT_EQ(OtelSeverityText(PanicLevel), "PANIC");
  EXPECT_EQ(OtelSeverityText(TraceLevel), "TRACE");
}

otel::SamplingDecision rootDecision(const TraceOps& t) {
  convoy::Context ctx = convoy::Background();
  otel::SamplingParameters p{.parentContext = &ctx, .traceId = {}, .name = "root"};
  return getSampler(t).get()->ShouldSample(p).decision;
}

TEST(TraceHook, SamplerByStrategyAndWhiteList) {
  using D = otel::SamplingDecision;
  const std::pair<std::string, D> table[] = {{"AlwaysEnable", D::RecordAndSample},
                                             {"AlwaysDisable", D::Drop},
                                             {"EnableWithParent", D::RecordAndSample},
                                             {"DisableWithParent", D::Drop},
                                             {"alwaysenable", D::Drop},
                                             {"", D::Drop}};
  for (auto& [strategy, want] : table) {
    TraceOps t;
    t.TraceStrategy = strategy;
    EXPECT_EQ(rootDecision(t), want) << strategy;
  }
  // Children follow a sampled parent under the parent-based strategies.
  TraceOps t;
  t.TraceStrategy = "DisableWithParent";
  Spans s;
  auto parent = s.start(convoy::Background());
  otel::SamplingParameters p{.parentContext = &parent.ctx, .traceId = {}, .name = "child"};
  EXPECT_EQ(GetSamplerByStrategy(t)->ShouldSample(p).decision, D::RecordAndSample);

  // A white list wins over every strategy.
  t.WhiteList = {{"tenant", {"a"}}};
  t.TraceStrategy = "AlwaysDisable";
  EXPECT_EQ(getSampler(t)->Description(), "WhiteListSampler");
  EXPECT_EQ(rootDecision(t), D::RecordAndSample);
  t.TraceStrategy = "AlwaysEnable";
  convoy::Context tagged = convoy::WithValue(convoy::Background(), tracing::telemetry::TraceTagsKey(),
                                             tracing::telemetry::TraceTagList{otel::String("tenant", "b")});
  otel::SamplingParameters q{.parentContext = &tagged, .traceId = {}, .name = "root"};
  EXPECT_EQ(getSampler(t)->ShouldSample(q).decision, D::Drop);
}

}  // namespace
}  // namespace logging::hooked
