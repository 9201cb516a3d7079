#include "lib/tracing/telemetry/telemetry.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tracing::telemetry {
namespace {

class SceneEnv {
 public:
  explicit SceneEnv(const char* value) {
    if (value) {
      setenv("QVX_DEPLOY_SCENE", value, 1);
    } else {
      unsetenv("QVX_DEPLOY_SCENE");
    }
  }
  ~SceneEnv() { unsetenv("QVX_DEPLOY_SCENE"); }
};

TEST(Environment, SceneTable) {
  struct Case {
    const char* env;
    std::string scene;
    int kind;
    size_t placeholder;
  };
  const Case cases[] = {
      {nullptr, "bench_stable", 0, 25}, {"", "bench_stable", 0, 25},       {"bench", "bench_stable", 0, 25},
      {"Stable", "bench_stable", 0, 25}, {"other", "bench_stable", 0, 25}, {"  PRO \t", "public", 1, 19},
      {"Public", "public", 1, 19},       {"PRIVATE", "private", 3, 19},
  };
  for (const auto& c : cases) {
    SceneEnv env(c.env);
    TraceEnvironment e = Environment("");
    EXPECT_EQ(e.envType, c.scene) << (c.env ? c.env : "(unset)");
    EXPECT_EQ(e.receiverType, c.kind);
    EXPECT_EQ(e.endpoint, std::string(kDefaultCollectorHost) + ":4317");
    auto auth = ExportAuth(e, "", "secret");
    EXPECT_EQ(auth, (std::map<std::string, std::string>{{"X-OrvAPM-AppKey", std::string(c.placeholder, 'x')}}));
    EXPECT_EQ(ExportAuth(e, "my-app-key", "secret").at("X-OrvAPM-AppKey"), "my-app-key");
    EXPECT_EQ(Endpoint(e, "10.0.0.1:4317"), "10.0.0.1:4317");
    EXPECT_EQ(Endpoint(e, ""), e.endpoint);
  }
  EXPECT_EQ(Environment("private").envType, "private");
}

TEST(Config, DefaultsAndOptions) {
  Config c = NewConfig({WithServiceName("svc"), WithExportEndpoint("h:1"), WithEnableTracing(false),
                        WithLocalTest(true), WithHeaders({{"a", "b"}}), WithInsecure(), WithServiceName("svc2")});
  EXPECT_FALSE(c.EnableTracing);
  EXPECT_TRUE(c.LocalTest);
  EXPECT_TRUE(c.ExportInsecure);
  EXPECT_EQ(c.ExportEndpoint, "h:1");
  EXPECT_EQ(c.ExportHeaders.at("a"), "b");
  EXPECT_EQ(c.ResourceAttributes,
            (std::vector<otel::KeyValue>{otel::String("service.name", "svc"), otel::String("service.name", "svc2")}));
  Config d = NewConfig({});
  EXPECT_TRUE(d.EnableTracing);
  EXPECT_FALSE(d.LocalTest);
  EXPECT_EQ(d.TextMapPropagator->Fields(),
            (std::vector<std::string>{"x-b3-traceid", "x-b3-spanid", "x-b3-sampled", "x-b3-flags",
                                      "ot-tracer-traceid", "ot-tracer-spanid", "ot-tracer-sampled", "baggage",
                                      "traceparent", "tracestate"}));
}

TEST(Provider, TracingOffInstallsNoopAndReturnsNone) {
  testing::internal::CaptureStderr();
  auto p = NewOpenTelemetryProvider({WithEnableTracing(false), WithLocalTest(true), WithHeaders({{"X-OrvAPM-AppKey", "k-secret"}})});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(err,
            "set trace ops, cfg.EnableTracing is  false\n"
            "set trace ops, cfg.LocalTest is  true\n"
            "disable tracing...\n");
  EXPECT_FALSE(GlobalTracer()->Start(convoy::Background(), "x").span->IsRecording());
}

TEST(Provider, LocalModePrintsEachSpan) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  auto p = NewOpenTelemetryProvider({WithLocalTest(true)});
  auto [ctx, span] = otel::GetTracerProvider()->GetTracer("t")->Start(convoy::Background(), "printed-span");
  span->End();
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(p, nullptr);
  EXPECT_NE(err.find("local tracing...\n"), std::string::npos);
  EXPECT_NE(out.find("\"Name\": \"printed-span\""), std::string::npos) << out;
  otel::SetTracerProvider(nullptr);
}

TEST(Provider, RemoteModeWithCollectorDownStillSetsUp) {
  testing::internal::CaptureStderr();
  auto p = NewOpenTelemetryProvider({WithExportEndpoint("127.0.0.1:1"), WithInsecure(),
                                     WithHeaders({{"X-OrvAPM-AppKey", "k-secret"}}), WithServiceName("svc")});
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(p, nullptr);
  EXPECT_NE(err.find("remote tracing...\n"), std::string::npos);
  EXPECT_EQ(err.find("k-secret"), std::string::npos);
  // Default sampler: a root is dropped.
  EXPECT_FALSE(otel::GetTracerProvider()->GetTracer("t")->Start(convoy::Background(), "root").span->IsRecording());
  EXPECT_FALSE(p->Shutdown(convoy::Background()));
  otel::SetTracerProvider(nullptr);
  otel::SetTextMapPropagator(nullptr);
}

otel::TraceID idsFor(const std::vector<otel::KeyValue>& tags) {
  auto ctx = convoy::WithValue(convoy::Background(), TraceTagsKey(), tags);
  return MyIDGenerator()->NewIDs(ctx).first;
}

std::string ascii(const otel::TraceID& id) { return std::string(id.bytes.begin(), id.bytes.end()); }

TEST(IDGenerator, RequestIDVectors) {
  const std::string rid = std::string(16, 'a') + "DEADBEEFCAFEF00D-anything";
  EXPECT_EQ(ascii(idsFor({otel::String("request_id", rid)})), "deadbeef-cafe-f0");
  EXPECT_EQ(ascii(idsFor({otel::String("request_id", std::string(16, 'a') + "DEADBEEFCAFEF00D-other")})),
            "deadbeef-cafe-f0");
  // Last tag counts: a later empty one gives a random id.
  auto a = idsFor({otel::String("request_id", rid), otel::String("request_id", "")});
  auto b = idsFor({otel::String("request_id", rid), otel::String("request_id", "")});
  EXPECT_NE(a.String(), b.String());
  EXPECT_EQ(ascii(idsFor({otel::String("request_id", "x"), otel::String("request_id", rid)})), "deadbeef-cafe-f0");
  // Too short before the hyphen; a hyphenated UUID; a non-text value.
  for (auto tags : std::vector<std::vector<otel::KeyValue>>{
           {otel::String("request_id", std::string(31, 'a') + "-" + std::string(40, 'b'))},
           {otel::String("request_id", "123e4567-e89b-12d3-a456-426614174000")},
           {otel::Int64("request_id", 7)}}) {
    EXPECT_NE(idsFor(tags).String(), idsFor(tags).String());
  }
  EXPECT_EQ(ResetRequestID("abc-def-g"), "abc");
  EXPECT_EQ(ResetRequestID("abc"), "abc");
}

otel::SamplingDecision decide(const std::shared_ptr<otel::Sampler>& s, const convoy::Context& parent) {
  otel::SamplingParameters p;
  p.parentContext = &parent;
  return s->ShouldSample(p).decision;
}

TEST(WhiteListSampler, Cases) {
  using D = otel::SamplingDecision;
  auto withTags = [](std::vector<otel::KeyValue> tags) {
    return convoy::WithValue(convoy::Background(), TraceTagsKey(), std::move(tags));
  };
  auto s = NewWhiteListSampler({{"tenant", {"t1", "t2"}}});
  EXPECT_EQ(s->Description(), "WhiteListSampler");
  EXPECT_EQ(decide(s, withTags({otel::String("tenant", "t2")})), D::RecordAndSample);
  EXPECT_EQ(decide(s, withTags({otel::String("tenant", "t3")})), D::Drop);
  EXPECT_EQ(decide(s, withTags({otel::String("Tenant", "t1")})), D::Drop);
  EXPECT_EQ(decide(s, withTags({otel::Int64("tenant", 1)})), D::Drop);
  EXPECT_EQ(decide(s, withTags({otel::String("tenant", "x"), otel::String("tenant", "t1")})), D::RecordAndSample);
  EXPECT_EQ(decide(s, convoy::Background()), D::RecordAndSample);
  EXPECT_EQ(decide(NewWhiteListSampler({{"tenant", {}}}), withTags({otel::String("tenant", "")})), D::Drop);
  EXPECT_EQ(decide(NewWhiteListSampler({{"a", {"1"}}, {"b", {"2"}}}), withTags({otel::String("a", "1")})), D::Drop);

  auto empty = NewWhiteListSampler({});
  EXPECT_NE(empty->Description(), "WhiteListSampler");
  EXPECT_EQ(decide(empty, convoy::Background()), D::Drop);
  otel::SpanContext sc;
  sc.traceId.bytes[0] = 1;
  sc.spanId.bytes[0] = 1;
  sc.flags = otel::kFlagSampled;
  EXPECT_EQ(decide(empty, otel::ContextWithRemoteSpanContext(convoy::Background(), sc)), D::RecordAndSample);
}

TEST(GlobalTracerSlot, RootTraceStableUntilSetAndStartWithoutContext) {
  auto first = GlobalTracer();
  EXPECT_EQ(GlobalTracer(), first);

  auto exp = std::make_shared<otel::InMemoryExporter>();
  otel::SetTracerProvider(otel::NewSdkTracerProvider(
      {.sampler = otel::AlwaysOn(), .idGenerator = MyIDGenerator(), .processors = {otel::NewSimpleSpanProcessor(exp)}}));
  Tracer t = NewTracer();
  t.tags = {otel::String("request_id", std::string(16, 'a') + "DEADBEEFCAFEF00D"), otel::String("k", "v")};
  auto [ctx, span] = t.Start(std::nullopt, "job");
  ASSERT_TRUE(span->IsRecording());
  EXPECT_EQ(otel::SpanFromContext(ctx), span);
  ASSERT_NE(TraceTagsFromContext(ctx), nullptr);
  span->End();
  auto spans = exp->GetSpans();
  ASSERT_EQ(spans.size(), 1u);
  const auto& s = spans[0];
  EXPECT_EQ(s.scope.name, "root-trace");
  EXPECT_EQ(std::string(s.spanContext.traceId.bytes.begin(), s.spanContext.traceId.bytes.end()), "deadbeef-cafe-f0");
  EXPECT_EQ(s.attributes, t.tags);

  auto mine = otel::GetTracerProvider()->GetTracer("server");
  SetGlobalTracer(mine);
  EXPECT_EQ(GlobalTracer(), mine);
  SetGlobalTracer(nullptr);
  otel::SetTracerProvider(nullptr);
}

}  // namespace
}  // namespace tracing::telemetry
