#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "lib/platform/otel/propagation.h"
#include "lib/platform/otel/sdk.h"

namespace otel {
namespace {

SpanContext sampleContext(bool sampled) {
  SpanContext sc;
  for (int i = 0; i < 16; ++i) sc.traceId.bytes[i] = uint8_t(0x10 + i);
  for (int i = 0; i < 8; ++i) sc.spanId.bytes[i] = uint8_t(0xa0 + i);
  sc.flags = sampled ? kFlagSampled : 0;
  return sc;
}

TEST(Propagators, InjectWritesEachStandardForm) {
  auto ctx = ContextWithRemoteSpanContext(convoy::Background(), sampleContext(true));
  ctx = ContextWithBaggage(ctx, Baggage({{"user", "a b", ""}, {"k2", "v2", "p=1"}}));
  MapCarrier c;
  NewCompositePropagator({NewB3Propagator(), NewOTTracePropagator(), NewBaggagePropagator(),
                          NewTraceContextPropagator()})
      ->Inject(ctx, c);
  std::map<std::string, std::string> want{
      {"x-b3-traceid", "101112131415161718191a1b1c1d1e1f"},
      {"x-b3-spanid", "a0a1a2a3a4a5a6a7"},
      {"x-b3-sampled", "1"},
      {"ot-tracer-traceid", "18191a1b1c1d1e1f"},
      {"ot-tracer-spanid", "a0a1a2a3a4a5a6a7"},
      {"ot-tracer-sampled", "true"},
      {"ot-baggage-user", "a b"},
      {"ot-baggage-k2", "v2"},
      {"baggage", "user=a%20b,k2=v2;p=1"},
      {"traceparent", "00-101112131415161718191a1b1c1d1e1f-a0a1a2a3a4a5a6a7-01"},
  };
  EXPECT_EQ(c.values, want);
}

TEST(Propagators, ExtractTable) {
  struct Case {
    const char* name;
    std::shared_ptr<TextMapPropagator> p;
    std::map<std::string, std::string> headers;
    bool valid;
    std::string traceId;
    bool sampled;
  };
  const std::string tid = "101112131415161718191a1b1c1d1e1f";
  std::vector<Case> cases = {
      {"b3 multi", NewB3Propagator(), {{"x-b3-traceid", tid}, {"x-b3-spanid", "a0a1a2a3a4a5a6a7"}, {"x-b3-sampled", "1"}}, true, tid, true},
      {"b3 64-bit", NewB3Propagator(), {{"x-b3-traceid", "18191a1b1c1d1e1f"}, {"x-b3-spanid", "a0a1a2a3a4a5a6a7"}}, true, "000000000000000018191a1b1c1d1e1f", false},
      {"b3 debug", NewB3Propagator(), {{"x-b3-traceid", tid}, {"x-b3-spanid", "a0a1a2a3a4a5a6a7"}, {"x-b3-flags", "1"}}, true, tid, true},
      {"b3 single", NewB3Propagator(), {{"b3", tid + "-a0a1a2a3a4a5a6a7-1"}}, true, tid, true},
      {"b3 bad span", NewB3Propagator(), {{"x-b3-traceid", tid}, {"x-b3-spanid", "xyz"}}, false, "", false},
      {"b3 zero trace", NewB3Propagator(), {{"x-b3-traceid", std::string(32, '0')}, {"x-b3-spanid", "a0a1a2a3a4a5a6a7"}}, false, "", false},
      {"ot", NewOTTracePropagator(), {{"ot-tracer-traceid", "18191a1b1c1d1e1f"}, {"ot-tracer-spanid", "a0a1a2a3a4a5a6a7"}, {"ot-tracer-sampled", "true"}}, true, "000000000000000018191a1b1c1d1e1f", true},
      {"w3c", NewTraceContextPropagator(), {{"traceparent", "00-" + tid + "-a0a1a2a3a4a5a6a7-01"}}, true, tid, true},
      {"w3c upper", NewTraceContextPropagator(), {{"traceparent", "00-" + std::string(32, 'A') + "-a0a1a2a3a4a5a6a7-01"}}, false, "", false},
      {"w3c version ff", NewTraceContextPropagator(), {{"traceparent", "ff-" + tid + "-a0a1a2a3a4a5a6a7-01"}}, false, "", false},
      {"w3c v00 too long", NewTraceContextPropagator(), {{"traceparent", "00-" + tid + "-a0a1a2a3a4a5a6a7-01-x"}}, false, "", false},
      {"w3c future version", NewTraceContextPropagator(), {{"traceparent", "01-" + tid + "-a0a1a2a3a4a5a6a7-00-x"}}, true, tid, false},
  };
  for (const auto& c : cases) {
    MapCarrier carrier;
    carrier.values = c.headers;
    SpanContext sc = SpanContextFromContext(c.p->Extract(convoy::Background(), carrier));
    EXPECT_EQ(sc.IsValid(), c.valid) << c.name;
    if (!c.valid) continue;
    EXPECT_TRUE(sc.remote) << c.name;
    EXPECT_EQ(sc.traceId.String(), c.traceId) << c.name;
    EXPECT_EQ(sc.spanId.String(), "a0a1a2a3a4a5a6a7") << c.name;
    EXPECT_EQ(sc.IsSampled(), c.sampled) << c.name;
  }
}

TEST(Propagators, BaggageAndTraceStateParsing) {
  Baggage b = Baggage::Parse(" a = 1 , b=%7Bx%7D;meta ");
  ASSERT_EQ(b.Members().size(), 2u);
  EXPECT_EQ(b.Get("a"), "1");
  EXPECT_EQ(b.Get("b"), "{x}");
  EXPECT_EQ(b.Members()[1].properties, "meta");
  EXPECT_TRUE(Baggage::Parse("a=1,novalue").empty());
  EXPECT_TRUE(Baggage::Parse("a=%zz").empty());
  TraceState ts = TraceState::Parse("rojo=00f067aa0ba902b7, congo=t61rcWkgMzE,bad");
  EXPECT_EQ(ts.String(), "rojo=00f067aa0ba902b7,congo=t61rcWkgMzE");
}

TEST(Propagators, GlobalForwardsToLaterInstall) {
  auto global = GetTextMapPropagator();
  MapCarrier c;
  auto ctx = ContextWithRemoteSpanContext(convoy::Background(), sampleContext(false));
  global->Inject(ctx, c);
  EXPECT_TRUE(c.values.empty());
  SetTextMapPropagator(NewTraceContextPropagator());
  global->Inject(ctx, c);
  EXPECT_EQ(c.values["traceparent"], "00-101112131415161718191a1b1c1d1e1f-a0a1a2a3a4a5a6a7-00");
  SetTextMapPropagator(nullptr);
}

TEST(Sdk, SamplersAndParentage) {
  auto exp = std::make_shared<InMemoryExporter>();
  auto tp = NewSdkTracerProvider({.sampler = ParentBased(AlwaysOff()), .processors = {NewSimpleSpanProcessor(exp)}});
  auto tracer = tp->GetTracer("lib", "v1");
  auto root = tracer->Start(convoy::Background(), "root");
  EXPECT_FALSE(root.span->IsRecording());
  EXPECT_TRUE(root.span->GetSpanContext().IsValid());
  root.span->End();

  auto parentCtx = ContextWithRemoteSpanContext(convoy::Background(), sampleContext(true));
  auto child = tracer->Start(parentCtx, "child", {.kind = SpanKind::Server});
  ASSERT_TRUE(child.span->IsRecording());
  EXPECT_EQ(child.span->GetSpanContext().traceId.String(), sampleContext(true).traceId.String());
  EXPECT_EQ(logs::SpanFromContext(child.ctx).spanId.String(), child.span->GetSpanContext().spanId.String());
  child.span->SetAttributes({String("a", "1"), Int64("b", 2), String("a", "3")});
  child.span->RecordError(convoy::Error::New("boom"), {String("x", "y")});
  child.span->SetStatus(StatusCode::Error, "bad");
  child.span->End();
  child.span->SetAttributes({String("late", "1")});

  auto unsampled = tracer->Start(ContextWithRemoteSpanContext(convoy::Background(), sampleContext(false)), "u");
  EXPECT_FALSE(unsampled.span->IsRecording());

  auto spans = exp->GetSpans();
  ASSERT_EQ(spans.size(), 1u);
  const SpanData& s = spans[0];
  EXPECT_EQ(s.name, "child");
  EXPECT_EQ(s.scope.name, "lib");
  EXPECT_EQ(s.parent.spanId.String(), "a0a1a2a3a4a5a6a7");
  EXPECT_EQ(s.attributes, (std::vector<KeyValue>{String("a", "3"), Int64("b", 2)}));
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].name, "exception");
  EXPECT_EQ(s.events[0].attributes[1], String("exception.message", "boom"));
  EXPECT_EQ(s.events[0].attributes[2], String("x", "y"));
  EXPECT_EQ(s.status.description, "bad");
}

TEST(Sdk, BatchProcessorExportsOnFlushAndShutdown) {
  auto exp = std::make_shared<InMemoryExporter>();
  auto bp = NewBatchSpanProcessor(exp, {.maxQueueSize = 1000, .maxExportBatchSize = 10,
                                         .scheduleDelay = std::chrono::hours(1)});
  auto tp = NewSdkTracerProvider({.sampler = AlwaysOn(), .processors = {bp}});
  auto tracer = tp->GetTracer("lib");
  for (int i = 0; i < 125; ++i) tracer->Start(convoy::Background(), "s").span->End();
  tp->ForceFlush(convoy::Background());
  EXPECT_EQ(exp->GetSpans().size(), 125u);
  tracer->Start(convoy::Background(), "last").span->End();
  tp->Shutdown(convoy::Background());
  EXPECT_EQ(exp->GetSpans().size(), 126u);
}

TEST(Sdk, ConsoleExporterPrintsIndentedJSON) {
  std::ostringstream out;
  auto tp = NewSdkTracerProvider({.processors = {NewSimpleSpanProcessor(NewConsoleExporter(&out))}});
  tp->GetTracer("lib")->Start(convoy::Background(), "printed").span->End();
  EXPECT_NE(out.str().find("\n\t\"Name\": \"printed\""), std::string::npos) << out.str();
}

TEST(Sdk, GlobalProviderForwardsTracersTakenBeforeInstall) {
  auto early = GetTracerProvider()->GetTracer("early");
  EXPECT_FALSE(early->Start(convoy::Background(), "x").span->IsRecording());
  auto exp = std::make_shared<InMemoryExporter>();
  SetTracerProvider(NewSdkTracerProvider({.sampler = AlwaysOn(), .processors = {NewSimpleSpanProcessor(exp)}}));
  early->Start(convoy::Background(), "x").span->End();
  SetTracerProvider(nullptr);
  ASSERT_EQ(exp->GetSpans().size(), 1u);
  EXPECT_EQ(exp->GetSpans()[0].scope.name, "early");
}

}  // namespace
}  // namespace otel

namespace otel {
namespace {

TEST(Sdk, ConcurrentSpansWhileProvidersAreSwapped) {
  auto exp = std::make_shared<InMemoryExporter>();
  auto batch = NewBatchSpanProcessor(exp, {.maxQueueSize = 100000, .maxExportBatchSize = 64,
                                           .scheduleDelay = std::chrono::milliseconds(1)});
  auto tp = NewSdkTracerProvider({.sampler = AlwaysOn(), .processors = {batch}});
  auto tracer = GetTracerProvider()->GetTracer("swapped");
  std::atomic<bool> stop{false};
  std::atomic<int> recorded{0};
  std::vector<std::jthread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto r = tracer->Start(convoy::Background(), "s");
        r.span->SetAttributes({Int("i", i)});
        if (r.span->IsRecording()) recorded.fetch_add(1);
        r.span->End();
      }
    });
  }
  std::jthread swapper([&] {
    while (!stop.load()) {
      SetTracerProvider(tp);
      SetTracerProvider(nullptr);
    }
  });
  workers.clear();
  stop.store(true);
  swapper.join();
  SetTracerProvider(nullptr);
  tp->Shutdown(convoy::Background());
  EXPECT_EQ(exp->GetSpans().size(), size_t(recorded.load()));
}

}  // namespace
}  // namespace otel
