#include <gtest/gtest.h>

#include "lib/basekit/metainfo.h"
#include "lib/logging/source_product_info.h"
#include "lib/platform/otel/sdk.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "lib/rpc/pkg/rpcinfo/rpc_config.h"
#include "lib/tracing/briskotel/metadata.h"
#include "lib/tracing/briskotel/suite.h"
#include "lib/tracing/telemetry/telemetry.h"

namespace tracing::briskotel {
namespace {

namespace mi = basekit::metainfo;
using brisk::rpcinfo::RPCInfo;

std::shared_ptr<RPCInfo> newCall(const std::string& pkg = "pkg") {
  auto cfg = brisk::rpcinfo::NewRPCConfig();
  brisk::rpcinfo::AsMutableRPCConfig(cfg)->SetTransportProtocol(brisk::serviceinfo::Protocol::PlvHeader);
  auto st = brisk::rpcinfo::NewRPCStats();
  brisk::rpcinfo::AsMutableRPCStats(st)->SetLevel(brisk::stats::Level::Detailed);
  std::vector<std::string> pkgs;
  if (!pkg.empty()) pkgs.push_back(pkg);
  return brisk::rpcinfo::NewRPCInfo(brisk::rpcinfo::FromBasicInfo({"caller", "CallerMethod", std::nullopt}),
                                    brisk::rpcinfo::FromBasicInfo({"callee", "Get", std::nullopt}),
                                    brisk::rpcinfo::NewInvocation("Svc", "Get", pkgs), cfg, st);
}

brisk::rpcinfo::MutableRPCStats& stats(const std::shared_ptr<RPCInfo>& ri) {
  return *brisk::rpcinfo::AsMutableRPCStats(ri->Stats());
}

class Tracing : public testing::Test {
 protected:
  void SetUp() override { install(otel::AlwaysOn()); }
  void TearDown() override {
    otel::SetTracerProvider(nullptr);
    otel::SetTextMapPropagator(nullptr);
  }
  void install(std::shared_ptr<otel::Sampler> sampler) {
    exporter = std::make_shared<otel::InMemoryExporter>();
    otel::ProviderOptions po;
    po.sampler = std::move(sampler);
    po.resource = std::make_shared<otel::Resource>(std::vector<otel::KeyValue>{
        otel::String("service.name", "caller-svc"), otel::String("service.namespace", ""),
        otel::String("deployment.environment", "test")});
    po.processors.push_back(otel::NewSimpleSpanProcessor(exporter));
    otel::SetTracerProvider(otel::NewSdkTracerProvider(std::move(po)));
    otel::SetTextMapPropagator(telemetry::DefaultPropagator());
  }
  std::vector<otel::SpanData> spans(otel::SpanKind kind) const {
    std::vector<otel::SpanData> out;
    for (auto& s : exporter->GetSpans()) {
      if (s.kind == kind) out.push_back(s);
    }
    return out;
  }

  // Runs the client middleware and returns the context the next step got.
  convoy::Context throughClient(const clientSuite& suite, const convoy::Context& ctx) {
    convoy::Context seen;
    auto ep = suite.middleware([&](const convoy::Context& c, std::any, std::any) {
      seen = c;
      return convoy::Error();
    });
    EXPECT_FALSE(ep(ctx, {}, {}));
    return seen;
  }
  // The server side of a call whose metadata the client context carried.
  convoy::Context onServer(const convoy::Context& clientCtx) {
    mi::Map wire;
    mi::SaveMetaInfoToMap(clientCtx, &wire);
    return mi::SetMetaInfoFromMap(convoy::Background(), wire);
  }

  std::shared_ptr<otel::InMemoryExporter> exporter;
};

convoy::Context withTags(convoy::Context ctx, std::vector<otel::KeyValue> tags) {
  return convoy::WithValue(ctx, telemetry::TraceTagsKey(), std::move(tags));
}

const otel::Value* attr(const std::vector<otel::KeyValue>& attrs, std::string_view key) {
  for (const auto& kv : attrs) {
    if (kv.key == key) return &kv.value;
  }
  return nullptr;
}

TEST_F(Tracing, ClientToServerCarriesTraceAndRequestInfo) {
  auto client = NewClientSuite();
  auto server = NewServerSuite();
  auto ri = newCall();

  logging::SourceProductInfo origin;
  origin.Set("SourceProductName", "prod");
  origin.Set("SourceClusterName", "c1");
  convoy::Context ctx = mi::WithPersistentValue(convoy::Background(), "SourceProductInfo", origin.ToJSON());
  ctx = withTags(ctx, {otel::String("request_id", "R"), otel::String("account_id", "A"), otel::String("user_id", "U")});
  ctx = brisk::rpcinfo::NewCtxWithRPCInfo(ctx, ri);
  stats(ri).SetLevel(brisk::stats::Level::Detailed);
  ri->Stats()->Record(ctx, brisk::stats::RPCStart, brisk::stats::Status::Info, "");
  ctx = client.tracer->Start(ctx);
  convoy::Context sent = throughClient(client, ctx);

  EXPECT_EQ(mi::GetPersistentValue(sent, "trace_info").first,
            R"({"account_id":"A","cluster":"c1","hostname":"Unknown","request_id":"R","source_product":"prod","user_id":"U"})");
  auto transient = mi::GetAllValues(sent).value_or(mi::Map{});
  EXPECT_EQ(transient["service.name"], "caller-svc");
  EXPECT_EQ(transient.count("service.namespace"), 0u);
  EXPECT_EQ(transient["deployment.environment"], "test");
  for (const char* k : {"x-b3-traceid", "ot-tracer-traceid", "traceparent"}) EXPECT_EQ(transient.count(k), 1u) << k;

  // The server side, with the metadata as the framing delivers it.
  auto sri = newCall();
  convoy::Context sctx = brisk::rpcinfo::NewCtxWithRPCInfo(onServer(sent), sri);
  sctx = server.tracer->Start(sctx);
  convoy::Context handlerCtx;
  auto ep = server.middleware([&](const convoy::Context& c, std::any, std::any) {
    handlerCtx = c;
    return convoy::Error();
  });
  EXPECT_FALSE(ep(sctx, {}, {}));
  server.tracer->Finish(sctx);
  EXPECT_EQ(handlerCtx.StringValue("request_id"), "R");
  EXPECT_EQ(handlerCtx.StringValue("hostname"), "Unknown");
  EXPECT_EQ(handlerCtx.StringValue("source_product"), "prod");
  EXPECT_EQ(handlerCtx.Value("sub_request_id"), nullptr);

  auto serverSpans = spans(otel::SpanKind::Server);
  ASSERT_EQ(serverSpans.size(), 1u);
  const auto& ss = serverSpans[0];
  otel::SpanContext clientSc = otel::SpanContextFromContext(ctx);
  EXPECT_EQ(ss.name, "pkg.Svc/Get");
  EXPECT_EQ(ss.spanContext.traceId.String(), clientSc.traceId.String());
  EXPECT_EQ(ss.parent.spanId.String(), clientSc.spanId.String());
  EXPECT_TRUE(ss.parent.remote);
  EXPECT_EQ(ss.scope.name, kInstrumentationName);
  EXPECT_EQ(ss.scope.version, "semver:0.0.1");
  ASSERT_NE(attr(ss.attributes, "peer.service"), nullptr);
  EXPECT_EQ(otel::AsText(*attr(ss.attributes, "peer.service")), "caller-svc");
  EXPECT_EQ(attr(ss.attributes, "rpc.method"), nullptr);
  EXPECT_EQ(attr(ss.attributes, "brisk.recv_size"), nullptr);
  EXPECT_TRUE(ss.events.empty());

  // The client finishes with its attributes and one event per recorded statistics event.
  stats(ri).SetRecvSize(7);
  stats(ri).SetSendSize(9);
  ri->Stats()->Record(ctx, brisk::stats::WriteStart, brisk::stats::Status::Info, "");
  ri->Stats()->Record(ctx, brisk::stats::ReadFinish, brisk::stats::Status::Error, "short read");
  ri->Stats()->Record(ctx, brisk::stats::RPCFinish, brisk::stats::Status::Info, "");
  client.tracer->Finish(ctx);
  auto clientSpans = spans(otel::SpanKind::Client);
  ASSERT_EQ(clientSpans.size(), 1u);
  const auto& cs = clientSpans[0];
  EXPECT_EQ(cs.scope.name, "root-trace");
  EXPECT_EQ(cs.startTime, ri->Stats()->GetEvent(brisk::stats::RPCStart)->Time());
  EXPECT_EQ(cs.endTime, ri->Stats()->GetEvent(brisk::stats::RPCFinish)->Time());
  EXPECT_EQ(cs.attributes, (std::vector<otel::KeyValue>{
                               otel::String("rpc.system", "brisk"), otel::String("rpc.method", "Get"),
                               otel::String("rpc.service", "callee"), otel::Int64("brisk.recv_size", 7),
                               otel::Int64("brisk.send_size", 9), otel::String("request.protocol", "PlvHeader")}));
  ASSERT_EQ(cs.events.size(), 2u);
  for (const auto& e : cs.events) {
    if (e.name == "write_start") {
      EXPECT_EQ(e.attributes, (std::vector<otel::KeyValue>{otel::Int("event.status", 1)}));
    } else {
      EXPECT_EQ(e.name, "read_finish");
      EXPECT_EQ(e.attributes, (std::vector<otel::KeyValue>{otel::Int("event.status", 3),
                                                            otel::String("event.info", "short read")}));
    }
  }
  EXPECT_EQ(cs.status.code, otel::StatusCode::Unset);
}

TEST_F(Tracing, TraceInfoFirstAndLaterCalls) {
  auto client = NewClientSuite();
  struct Case {
    const char* name;
    std::optional<std::string> existing;
    std::vector<otel::KeyValue> tags;
    std::string want;
  };
  const Case cases[] = {
      {"first without origin", std::nullopt,
       {otel::String("request_id", "R"), otel::String("user_id", ""), otel::Int64("account_id", 5)},
       R"({"request_id":"R"})"},
      {"first without anything", std::nullopt, {}, "{}"},
      {"sub-request added", R"({"request_id":"R"})", {otel::String("sub_request_id", "S")},
       R"({"request_id":"R","sub_request_id":"S"})"},
      {"sub-request replaced", R"({"request_id":"R","sub_request_id":"S1"})", {otel::String("sub_request_id", "S2")},
       R"({"request_id":"R","sub_request_id":"S2"})"},
      {"sub-request equal", R"({"request_id":"R"})", {otel::String("sub_request_id", "R")}, R"({"request_id":"R"})"},
      {"sub-request empty", R"({"request_id":"R"})", {otel::String("sub_request_id", "")}, R"({"request_id":"R"})"},
      {"no recorded request id", R"({"user_id":"U"})", {otel::String("sub_request_id", "S")},
       R"({"sub_request_id":"S","user_id":"U"})"},
      {"malformed kept", R"({"request_id":1})", {otel::String("sub_request_id", "S")}, R"({"request_id":1})"},
  };
  for (const auto& c : cases) {
    convoy::Context ctx = withTags(convoy::Background(), c.tags);
    if (c.existing) ctx = mi::WithPersistentValue(ctx, "trace_info", *c.existing);
    convoy::Context sent = throughClient(client, ctx);
    EXPECT_EQ(mi::GetPersistentValue(sent, "trace_info").first, c.want) << c.name;
  }
}

TEST_F(Tracing, UnsampledClientSpanStillCarriesHeaders) {
  install(otel::AlwaysOff());
  auto client = NewClientSuite();
  auto ri = newCall();
  convoy::Context ctx = client.tracer->Start(brisk::rpcinfo::NewCtxWithRPCInfo(convoy::Background(), ri));
  ASSERT_FALSE(otel::SpanFromContext(ctx)->IsRecording());
  auto transient = mi::GetAllValues(throughClient(client, mi::WithValue(ctx, "keep", "me"))).value_or(mi::Map{});
  EXPECT_EQ(transient.count("service.name"), 0u);
  EXPECT_EQ(transient["x-b3-sampled"], "0");
  EXPECT_EQ(transient["keep"], "me");
  EXPECT_EQ(transient["traceparent"].substr(53), "00");
  client.tracer->Finish(ctx);
  EXPECT_TRUE(exporter->GetSpans().empty());
}

TEST_F(Tracing, ServerSideExtractionAndRestore) {
  auto cfg = newConfig({});
  TextMap cgi{{"X_B3_TRACEID", "101112131415161718191a1b1c1d1e1f"},
              {"X_B3_SPANID", "a0a1a2a3a4a5a6a7"},
              {"X_B3_SAMPLED", "1"},
              {"service.name", "S"},
              {"service.namespace", "N"}};
  auto [bag, sc] = Extract(convoy::Background(), *cfg, cgi);
  EXPECT_TRUE(sc.IsValid());
  EXPECT_TRUE(sc.IsSampled());
  EXPECT_EQ(sc.traceId.String(), "101112131415161718191a1b1c1d1e1f");
  auto peer = extractPeerServiceAttributesFromMetaInfo(cgi);
  EXPECT_EQ(peer, (std::vector<otel::KeyValue>{otel::String("peer.service", "S"),
                                                otel::String("peer.service.namespace", "N")}));
  EXPECT_FALSE(Extract(convoy::Background(), *cfg, {{"x-b3-traceid", "zz"}}).second.IsValid());

  auto restored = restoreTraceInfo(mi::WithPersistentValue(
      convoy::Background(), "trace_info", R"({"request_id":"R","user_id":"","sub_request_id":"S","cluster":"c"})"));
  EXPECT_EQ(restored.StringValue("request_id"), "R");
  EXPECT_EQ(restored.StringValue("cluster"), "c");
  EXPECT_EQ(restored.Value("user_id"), nullptr);
  EXPECT_EQ(restored.Value("sub_request_id"), nullptr);
  auto bad = restoreTraceInfo(mi::WithPersistentValue(convoy::Background(), "trace_info", "{not json"));
  EXPECT_EQ(bad.Value("request_id"), nullptr);
}

// Runs one server call whose handler returns `handlerErr`, after marking a panic when given.
otel::SpanData serverCall(Tracing& t, const std::shared_ptr<otel::InMemoryExporter>& exp, convoy::Error handlerErr,
                          std::optional<std::any> panicValue, bool recordStart = true) {
  (void)t;
  auto server = NewServerSuite();
  auto ri = newCall("");
  convoy::Context ctx = brisk::rpcinfo::NewCtxWithRPCInfo(convoy::Background(), ri);
  if (recordStart) ri->Stats()->Record(ctx, brisk::stats::RPCStart, brisk::stats::Status::Info, "");
  ctx = server.tracer->Start(ctx);
  auto ep = server.middleware([&](const convoy::Context&, std::any, std::any) {
    if (panicValue) stats(ri).SetPanicked(*panicValue);
    return handlerErr;
  });
  EXPECT_EQ(ep(ctx, {}, {}), handlerErr);
  server.tracer->Finish(ctx);
  auto all = exp->GetSpans();
  EXPECT_EQ(all.size(), 1u);
  exp->Reset();
  return all.empty() ? otel::SpanData{} : all[0];
}

TEST_F(Tracing, ServerErrorsAndPanics) {
  convoy::Error err = convoy::Error::New("handler failed");
  otel::SpanData s = serverCall(*this, exporter, err, std::nullopt);
  EXPECT_EQ(s.name, "Svc/Get");
  EXPECT_EQ(s.status.code, otel::StatusCode::Error);
  EXPECT_EQ(s.status.description, "handler failed");
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(otel::AsText(*attr(s.events[0].attributes, "exception.message")), "handler failed");

  convoy::Error panicErr = brisk::rpcerrors::WithCauseAndStack(brisk::rpcerrors::ErrPanic,
                                                               convoy::Error::New("boom"), "stack-text");
  s = serverCall(*this, exporter, panicErr, std::any(panicErr));
  EXPECT_EQ(s.status.description, "panic");
  ASSERT_EQ(s.events.size(), 2u);
  EXPECT_EQ(attr(s.events[0].attributes, "exception.stacktrace"), nullptr);
  ASSERT_NE(attr(s.events[1].attributes, "exception.stacktrace"), nullptr);
  EXPECT_EQ(otel::AsText(*attr(s.events[1].attributes, "exception.stacktrace")), "stack-text");

  // A panic value that is not the framework's detailed error: no stack attribute.
  s = serverCall(*this, exporter, err, std::any(std::string("plain")));
  EXPECT_EQ(s.status.description, "panic");
  ASSERT_EQ(s.events.size(), 2u);
  EXPECT_EQ(attr(s.events[1].attributes, "exception.stacktrace"), nullptr);

  // No RPC-start event: the span starts now.
  auto before = convoy::RealClock().Now();
  s = serverCall(*this, exporter, {}, std::nullopt, false);
  EXPECT_GE(s.startTime, before);
  EXPECT_EQ(s.status.code, otel::StatusCode::Unset);
  EXPECT_TRUE(s.events.empty());
}

TEST_F(Tracing, ServerWithoutCarrierRunsUntraced) {
  auto server = NewServerSuite();
  bool ran = false;
  auto ep = server.middleware([&](const convoy::Context&, std::any, std::any) {
    ran = true;
    return convoy::Error();
  });
  EXPECT_FALSE(ep(brisk::rpcinfo::NewCtxWithRPCInfo(convoy::Background(), newCall()), {}, {}));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(exporter->GetSpans().empty());
}

TEST_F(Tracing, ClientFailureAndStatisticsOff) {
  auto client = NewClientSuite();
  auto ri = newCall();
  convoy::Context ctx = client.tracer->Start(brisk::rpcinfo::NewCtxWithRPCInfo(convoy::Background(), ri));
  stats(ri).SetError(convoy::Error::New("remote failed"));
  client.tracer->Finish(ctx);
  auto all = exporter->GetSpans();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status.description, "remote failed");
  ASSERT_EQ(all[0].events.size(), 1u);
  ASSERT_NE(attr(all[0].events[0].attributes, "exception.stacktrace"), nullptr);
  EXPECT_EQ(otel::AsText(*attr(all[0].events[0].attributes, "exception.stacktrace")), "");
  exporter->Reset();

  // A client panic: its message stands in when no error was recorded.
  auto pri = newCall();
  convoy::Context pctx = client.tracer->Start(brisk::rpcinfo::NewCtxWithRPCInfo(convoy::Background(), pri));
  stats(pri).SetPanicked(std::string("client blew up"));
  client.tracer->Finish(pctx);
  all = exporter->GetSpans();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status.description, "client blew up");
  exporter->Reset();

  auto off = newCall();
  stats(off).SetLevel(brisk::stats::Level::Disabled);
  convoy::Context octx = client.tracer->Start(brisk::rpcinfo::NewCtxWithRPCInfo(convoy::Background(), off));
  client.tracer->Finish(octx);
  EXPECT_TRUE(exporter->GetSpans().empty());
  EXPECT_TRUE(otel::SpanFromContext(octx)->IsRecording());
}

TEST_F(Tracing, ClientSpansFollowTheInstalledGlobalTracer) {
  auto client = NewClientSuite();
  telemetry::SetGlobalTracer(otel::GetTracerProvider()->GetTracer("service-framework"));
  auto ri = newCall();
  convoy::Context ctx = client.tracer->Start(brisk::rpcinfo::NewCtxWithRPCInfo(convoy::Background(), ri));
  client.tracer->Finish(ctx);
  telemetry::SetGlobalTracer(nullptr);
  auto all = exporter->GetSpans();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].scope.name, "service-framework");
}

}  // namespace
}  // namespace tracing::briskotel
