// Span start and end (sampled and not), the client and server tracing pair
// around one call against the same call untraced, and OTLP export of 100 000
// spans to the loopback collector (tests/tracing/otlp_collector.js).
#include <benchmark/benchmark.h>

#include "lib/basekit/metainfo.h"
#include "lib/platform/otel/otlp/exporter.h"
#include "lib/platform/otel/sdk.h"
#include "lib/rpc/pkg/rpcinfo/rpc_config.h"
#include "lib/tracing/briskotel/suite.h"
#include "lib/tracing/telemetry/telemetry.h"
#include "tests/harness/process.h"

namespace {

class NullExporter final : public otel::SpanExporter {
 public:
  convoy::Error ExportSpans(const convoy::Context&, const std::vector<otel::SpanData>& spans) override {
    benchmark::DoNotOptimize(spans.size());
    return {};
  }
  convoy::Error Shutdown(const convoy::Context&) override { return {}; }
};

std::shared_ptr<otel::SdkTracerProvider> provider(std::shared_ptr<otel::Sampler> sampler) {
  return otel::NewSdkTracerProvider({.sampler = std::move(sampler),
                                     .idGenerator = tracing::telemetry::MyIDGenerator(),
                                     .processors = {otel::NewSimpleSpanProcessor(std::make_shared<NullExporter>())}});
}

void BM_SpanStartEnd(benchmark::State& state, bool sampled) {
  static std::shared_ptr<otel::Tracer> tracer;
  if (state.thread_index() == 0) tracer = provider(sampled ? otel::AlwaysOn() : otel::AlwaysOff())->GetTracer("bench");
  for (auto _ : state) {
    auto r = tracer->Start(convoy::Background(), "op");
    r.span->End();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_SpanStartEnd, sampled, true)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK_CAPTURE(BM_SpanStartEnd, unsampled, false)->Threads(1)->Threads(16)->UseRealTime();

std::shared_ptr<brisk::rpcinfo::RPCInfo> newCall() {
  auto cfg = brisk::rpcinfo::NewRPCConfig();
  auto st = brisk::rpcinfo::NewRPCStats();
  brisk::rpcinfo::AsMutableRPCStats(st)->SetLevel(brisk::stats::Level::Base);
  return brisk::rpcinfo::NewRPCInfo(brisk::rpcinfo::FromBasicInfo({"caller", "M", std::nullopt}),
                                    brisk::rpcinfo::FromBasicInfo({"callee", "Get", std::nullopt}),
                                    brisk::rpcinfo::NewInvocation("Svc", "Get", {"pkg"}), cfg, st);
}

// One call: client side, the metadata crossing as the framing carries it, server side.
void BM_Call(benchmark::State& state, bool traced) {
  otel::SetTracerProvider(provider(otel::AlwaysOn()));
  otel::SetTextMapPropagator(tracing::telemetry::DefaultPropagator());
  auto client = tracing::briskotel::NewClientSuite();
  auto server = tracing::briskotel::NewServerSuite();
  brisk::endpoint::Endpoint handler = [](const convoy::Context&, std::any, std::any) { return convoy::Error(); };
  brisk::endpoint::Endpoint serverEp = traced ? server.middleware(handler) : handler;
  std::shared_ptr<brisk::rpcinfo::RPCInfo> sri;
  brisk::endpoint::Endpoint send = [&](const convoy::Context& ctx, std::any req, std::any resp) {
    basekit::metainfo::Map wire;
    basekit::metainfo::SaveMetaInfoToMap(ctx, &wire);
    convoy::Context sctx = brisk::rpcinfo::NewCtxWithRPCInfo(basekit::metainfo::SetMetaInfoFromMap(convoy::Background(), wire), sri);
    if (traced) sctx = server.tracer->Start(sctx);
    convoy::Error err = serverEp(sctx, std::move(req), std::move(resp));
    if (traced) server.tracer->Finish(sctx);
    return err;
  };
  brisk::endpoint::Endpoint clientEp = traced ? client.middleware(send) : send;
  convoy::Context base = basekit::metainfo::WithPersistentValue(convoy::Background(), "TENANT", "t1");
  base = convoy::WithValue(base, tracing::telemetry::TraceTagsKey(),
                           tracing::telemetry::TraceTagList{otel::String("request_id", "r1")});
  for (auto _ : state) {
    auto ri = newCall();
    sri = newCall();
    convoy::Context ctx = brisk::rpcinfo::NewCtxWithRPCInfo(base, ri);
    ri->Stats()->Record(ctx, brisk::stats::RPCStart, brisk::stats::Status::Info, "");
    if (traced) ctx = client.tracer->Start(ctx);
    benchmark::DoNotOptimize(clientEp(ctx, {}, {}));
    ri->Stats()->Record(ctx, brisk::stats::RPCFinish, brisk::stats::Status::Info, "");
    if (traced) client.tracer->Finish(ctx);
  }
  state.SetItemsProcessed(state.iterations());
  otel::SetTracerProvider(nullptr);
  otel::SetTextMapPropagator(nullptr);
}
BENCHMARK_CAPTURE(BM_Call, untraced, false);
BENCHMARK_CAPTURE(BM_Call, traced, true);

void BM_OtlpExport100k(benchmark::State& state) {
  namespace h = convoy::tests::harness;
  h::ChildProcess::Options po;
  po.captureStdout = true;
  auto proc = h::ChildProcess::Spawn(
      {"node", std::string(CONVOY_SOURCE_DIR) + "/tests/tracing/otlp_collector.js", "--count"}, po);
  auto line = proc ? (*proc)->ReadLine(std::chrono::seconds(60)) : std::nullopt;
  if (!line || !line->starts_with("LISTENING ")) {
    state.SkipWithError("the loopback collector (node) did not start");
    return;
  }
  auto exp = otel::otlp::NewExporter(convoy::Background(), {.endpoint = "127.0.0.1:" + line->substr(10),
                                                            .insecure = true});
  auto resource = std::make_shared<const otel::Resource>(otel::Resource::Default());
  std::vector<otel::SpanData> batch(512);
  for (auto& s : batch) {
    s.name = "exported";
    s.spanContext.traceId.bytes[0] = 1;
    s.spanContext.spanId.bytes[0] = 1;
    s.attributes = {otel::String("rpc.system", "brisk"), otel::Int64("brisk.send_size", 100)};
    s.resource = resource;
    s.scope = {"bench", "1"};
  }
  constexpr int kSpans = 100000;
  for (auto _ : state) {
    for (int sent = 0; sent < kSpans; sent += int(batch.size())) {
      std::vector<otel::SpanData> part(batch.begin(), batch.begin() + std::min<int>(batch.size(), kSpans - sent));
      if (auto err = (*exp)->ExportSpans(convoy::Background(), part)) {
        state.SkipWithError(err.Text().c_str());
        return;
      }
      (*proc)->ReadLine(std::chrono::seconds(10));  // drain the collector's count line
    }
  }
  state.SetItemsProcessed(state.iterations() * kSpans);
}
BENCHMARK(BM_OtlpExport100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
