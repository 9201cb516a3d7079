#include "lib/tracing/telemetry/telemetry.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "lib/basekit/fastrand.h"
#include "lib/platform/otel/otlp/exporter.h"
#include "lib/platform/otel/slot.h"
#include "lib/rpc/pkg/rpclog/logger.h"

namespace tracing::telemetry {
namespace {

constexpr std::string_view kAppKeyHeader = "X-OrvAPM-AppKey";
constexpr int kCollectorPort = 4317;

std::mutex gHostMu;
std::string& collectorHost() {
  static std::string h(kDefaultCollectorHost);
  return h;
}

std::string lowerTrim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  std::string out(s.substr(b, e - b));
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string placeholderAppKey(ReceiverType kind) { return std::string(kind == 0 ? 25 : 19, 'x'); }

template <typename F>
class FnOption final : public Option {
 public:
  explicit FnOption(F f) : f_(std::move(f)) {}
  void apply(Config& c) const override { f_(c); }

 private:
  F f_;
};
template <typename F>
OptionPtr makeOption(F f) {
  return std::make_shared<FnOption<F>>(std::move(f));
}

// The text of the last "request_id" tag; "" without one.
std::string lastRequestID(const TraceTagList& tags) {
  std::string id;
  for (const auto& kv : tags) {
    if (kv.key == "request_id") id = otel::AsText(kv.value);
  }
  return id;
}

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The trace id a long enough request id stands for: its 32 leading
// characters, the last 16 first, read as a UUID whose canonical text's first
// 16 characters become the 16 bytes of the id. A pair that is not two hex
// digits reads as a zero byte.
otel::TraceID traceIDFromRequestID(std::string_view part) {
  std::string s = std::string(part.substr(part.size() - 16)) + std::string(part.substr(0, 16));
  std::array<uint8_t, 16> uuid{};
  for (size_t i = 0; i < 16; ++i) {
    int a = hexVal(s[2 * i]), b = hexVal(s[2 * i + 1]);
    uuid[i] = (a < 0 || b < 0) ? 0 : uint8_t(a << 4 | b);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[uuid[i] >> 4];
    text += kDigits[uuid[i] & 0xf];
  }
  otel::TraceID id;
  std::copy_n(text.begin(), 16, id.bytes.begin());
  return id;
}

class ReqToTraceIDGenerator final : public otel::IDGenerator {
 public:
  std::pair<otel::TraceID, otel::SpanID> NewIDs(const convoy::Context& ctx) const override {
    otel::TraceID tid;
    const TraceTagList* tags = TraceTagsFromContext(ctx);
    std::string rid = tags ? lastRequestID(*tags) : std::string();
    std::string part = rid.empty() ? std::string() : ResetRequestID(rid);
    if (part.size() >= 32) {
      tid = traceIDFromRequestID(part);
    } else {
      basekit::fastrand::Read(tid.bytes);
    }
    return {tid, NewSpanID(ctx, tid)};
  }
  otel::SpanID NewSpanID(const convoy::Context&, const otel::TraceID&) const override {
    otel::SpanID s;
    basekit::fastrand::Read(s.bytes);
    return s;
  }
};

class WhiteListSampler final : public otel::Sampler {
 public:
  explicit WhiteListSampler(std::map<std::string, std::vector<std::string>> wl) : whiteList_(std::move(wl)) {}
  otel::SamplingResult ShouldSample(const otel::SamplingParameters& p) const override {
    otel::SamplingResult r;
    r.traceState = p.parentContext ? otel::SpanContextFromContext(*p.parentContext).traceState : otel::TraceState{};
    const TraceTagList* tags = p.parentContext ? TraceTagsFromContext(*p.parentContext) : nullptr;
    r.decision = otel::SamplingDecision::RecordAndSample;
    if (!tags) return r;
    for (const auto& [key, allowed] : whiteList_) {
      bool met = false;
      for (const auto& kv : *tags) {
        if (kv.key != key) continue;
        std::string v = otel::AsText(kv.value);
        if (std::find(allowed.begin(), allowed.end(), v) != allowed.end()) {
          met = true;
          break;
        }
      }
      if (!met) {
        r.decision = otel::SamplingDecision::Drop;
        return r;
      }
    }
    return r;
  }
  std::string Description() const override { return "WhiteListSampler"; }

 private:
  std::map<std::string, std::vector<std::string>> whiteList_;
};

class ProviderHolder final : public OtelProvider {
 public:
  explicit ProviderHolder(std::shared_ptr<otel::SpanExporter> e) : exporter_(std::move(e)) {}
  convoy::Error Shutdown(const convoy::Context& ctx) override {
    if (!exporter_) return {};
    convoy::Error err = exporter_->Shutdown(ctx);
    if (err) otel::HandleError(err);
    return err;
  }

 private:
  std::shared_ptr<otel::SpanExporter> exporter_;
};

otel::SharedSlot<otel::Tracer> gTracer;

const convoy::ContextKey<TraceTagList> kTraceTagsKey{"tracing.TraceTags"};

void writeStderr(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

// Attributes from OTEL_RESOURCE_ATTRIBUTES ("k=v,k2=v2", values
// percent-decoded) and OTEL_SERVICE_NAME, which wins.
otel::Resource envResource() {
  std::vector<otel::KeyValue> attrs;
  if (const char* v = std::getenv("OTEL_RESOURCE_ATTRIBUTES")) {
    otel::Baggage b = otel::Baggage::Parse(v);
    for (const auto& m : b.Members()) attrs.push_back(otel::String(m.key, m.value));
  }
  if (const char* v = std::getenv("OTEL_SERVICE_NAME"); v && *v) attrs.push_back(otel::String("service.name", v));
  return otel::Resource(std::move(attrs));
}

otel::Resource buildResource(const Config& cfg) {
  char host[256] = {0};
  std::vector<otel::KeyValue> hostAttrs;
  if (gethostname(host, sizeof(host) - 1) == 0) hostAttrs.push_back(otel::String("host.name", host));
  otel::Resource r(std::move(hostAttrs));
  r = otel::Resource::Merge(r, envResource());
  r = otel::Resource::Merge(r, otel::Resource({otel::Int64("process.pid", int64_t(getpid()))}));
  otel::Resource sdk = otel::Resource::Default();
  r = otel::Resource::Merge(r, otel::Resource(std::vector<otel::KeyValue>(sdk.Attributes().begin() + 1, sdk.Attributes().end())));
  for (const auto& d : cfg.ResourceDetectors) {
    if (!d) continue;
    auto got = d->Detect();
    if (!got) return otel::Resource::Default();
    r = otel::Resource::Merge(r, *got);
  }
  r = otel::Resource::Merge(r, otel::Resource(cfg.ResourceAttributes));
  // A resource without a service name names the process as unknown.
  if (!r.Find("service.name")) r = otel::Resource::Merge(otel::Resource({otel::String("service.name", "unknown_service")}), r);
  return r;
}

// Sets tracing up; the exporter in remote mode.
convoy::Result<std::shared_ptr<otel::SpanExporter>> setUp(const Config& cfg) {
  writeStderr(std::string("set trace ops, cfg.EnableTracing is  ") + (cfg.EnableTracing ? "true" : "false") + "\n");
  writeStderr(std::string("set trace ops, cfg.LocalTest is  ") + (cfg.LocalTest ? "true" : "false") + "\n");
  if (!cfg.EnableTracing) {
    writeStderr("disable tracing...\n");
    otel::SetTracerProvider(otel::NoopTracerProvider());
    return std::shared_ptr<otel::SpanExporter>();
  }
  if (cfg.LocalTest) {
    writeStderr("local tracing...\n");
    otel::ProviderOptions po;
    po.resource = cfg.Resource;
    po.idGenerator = MyIDGenerator();
    po.processors.push_back(otel::NewSimpleSpanProcessor(otel::NewConsoleExporter()));
    otel::SetTracerProvider(otel::NewSdkTracerProvider(std::move(po)));
    return std::shared_ptr<otel::SpanExporter>();
  }
  writeStderr("remote tracing...\n");
  auto resource = cfg.Resource ? cfg.Resource : std::make_shared<const otel::Resource>(buildResource(cfg));
  otel::SetTextMapPropagator(cfg.TextMapPropagator);
  otel::otlp::Options eo;
  if (!cfg.ExportEndpoint.empty()) eo.endpoint = cfg.ExportEndpoint;
  if (!cfg.ExportHeaders.empty()) eo.headers = cfg.ExportHeaders;
  if (cfg.ExportInsecure) eo.insecure = true;
  eo.timeout = std::chrono::seconds(1);
  auto exporter = otel::otlp::NewExporter(convoy::Background(), eo);
  if (!exporter) {
    brisk::rpclog::Fatalf("failed to create otlp tracing exporter: %s", exporter.error().Text());
    return convoy::Unexpected(exporter.error());
  }
  std::shared_ptr<otel::SdkTracerProvider> tp = cfg.SdkTracerProvider;
  if (!tp) {
    otel::ProviderOptions po;
    po.sampler = cfg.Sampler;
    po.resource = resource;
    po.processors.push_back(otel::NewBatchSpanProcessor(*exporter));
    po.idGenerator = MyIDGenerator();
    tp = otel::NewSdkTracerProvider(std::move(po));
  }
  otel::SetTracerProvider(tp);
  return *exporter;
}

}  // namespace

void SetCollectorHost(std::string host) {
  std::lock_guard lk(gHostMu);
  collectorHost() = std::move(host);
}

const std::map<std::string, std::string>& CollectorAddresses() {
  static const std::map<std::string, std::string> table = [] {
    std::lock_guard lk(gHostMu);
    std::string addr = collectorHost() + ":" + std::to_string(kCollectorPort);
    return std::map<std::string, std::string>{{"public", addr}, {"bench_stable", addr}, {"private", addr}};
  }();
  return table;
}

TraceEnvironment Environment(std::string_view scene) {
  std::string s = scene.empty() ? EnvOrDefault("QVX_DEPLOY_SCENE", "bench_stable") : std::string(scene);
  std::string v = lowerTrim(s);
  const auto& table = CollectorAddresses();
  if (v == "public" || v == "pro") return {"public", 1, table.at("public")};
  if (v == "private") return {"private", 3, table.at("private")};
  return {"bench_stable", 0, table.at("bench_stable")};
}

std::string Endpoint(const TraceEnvironment& env, std::string_view endpoint) {
  return StringOrDefault(endpoint, env.endpoint);
}

std::map<std::string, std::string> ExportAuth(const TraceEnvironment& env, std::string_view appKey,
                                              std::string_view /*secretKey*/) {
  return {{std::string(kAppKeyHeader), appKey.empty() ? placeholderAppKey(env.receiverType) : std::string(appKey)}};
}

std::string EnvOrDefault(const char* name, std::string_view def) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string(def);
}

std::string StringOrDefault(std::string_view value, std::string_view def) {
  return std::string(value.empty() ? def : value);
}

std::shared_ptr<otel::Sampler> DefaultSampler() { return otel::ParentBased(otel::AlwaysOff()); }

std::shared_ptr<otel::TextMapPropagator> DefaultPropagator() {
  return otel::NewCompositePropagator({otel::NewCompositePropagator(
      {otel::NewB3Propagator(), otel::NewOTTracePropagator(), otel::NewBaggagePropagator(),
       otel::NewTraceContextPropagator()})});
}

Config NewConfig(const std::vector<OptionPtr>& opts) {
  Config c;
  c.Sampler = DefaultSampler();
  c.TextMapPropagator = DefaultPropagator();
  for (const auto& o : opts) {
    if (o) o->apply(c);
  }
  return c;
}

OptionPtr WithServiceName(std::string name) {
  return makeOption([name = std::move(name)](Config& c) { c.ResourceAttributes.push_back(otel::String("service.name", name)); });
}
OptionPtr WithExportEndpoint(std::string address) {
  return makeOption([address = std::move(address)](Config& c) { c.ExportEndpoint = address; });
}
OptionPtr WithEnableTracing(bool on) {
  return makeOption([on](Config& c) { c.EnableTracing = on; });
}
OptionPtr WithLocalTest(bool on) {
  return makeOption([on](Config& c) { c.LocalTest = on; });
}
OptionPtr WithHeaders(std::map<std::string, std::string> headers) {
  return makeOption([headers = std::move(headers)](Config& c) { c.ExportHeaders = headers; });
}
OptionPtr WithInsecure() {
  return makeOption([](Config& c) { c.ExportInsecure = true; });
}
OptionPtr WithSampler(std::shared_ptr<otel::Sampler> sampler) {
  return makeOption([sampler = std::move(sampler)](Config& c) { c.Sampler = sampler; });
}

std::shared_ptr<OtelProvider> NewOpenTelemetryProvider(const std::vector<OptionPtr>& opts) {
  Config cfg = NewConfig(opts);
  auto exporter = setUp(cfg);
  if (!exporter) {
    brisk::rpclog::Fatalf("failed to create otlp tracing exporter: %s", exporter.error().Text());
    return nullptr;
  }
  if (!*exporter) return nullptr;
  return std::make_shared<ProviderHolder>(*exporter);
}

std::shared_ptr<otel::IDGenerator> MyIDGenerator() {
  static const auto g = std::make_shared<ReqToTraceIDGenerator>();
  return g;
}

std::string ResetRequestID(std::string_view requestId) {
  size_t d = requestId.find('-');
  return std::string(d == std::string_view::npos ? requestId : requestId.substr(0, d));
}

std::shared_ptr<otel::Sampler> NewWhiteListSampler(std::map<std::string, std::vector<std::string>> whiteList) {
  if (whiteList.empty()) return DefaultSampler();
  return std::make_shared<WhiteListSampler>(std::move(whiteList));
}

void SetGlobalTracer(std::shared_ptr<otel::Tracer> tracer) { gTracer.store(std::move(tracer)); }

std::shared_ptr<otel::Tracer> GlobalTracer() {
  auto t = gTracer.load();
  if (t) return t;
  auto fresh = otel::GetTracerProvider()->GetTracer("root-trace");
  // Two first callers may race; keep whichever tracer landed first.
  if (gTracer.compareExchange(t, fresh)) return fresh;
  return t;
}

const convoy::ContextKey<TraceTagList>& TraceTagsKey() { return kTraceTagsKey; }

const TraceTagList* TraceTagsFromContext(const convoy::Context& ctx) { return ctx.Value(kTraceTagsKey); }

otel::StartResult Tracer::Start(const std::optional<convoy::Context>& ctx, std::string spanName) const {
  convoy::Context c = ctx ? *ctx : convoy::Background();
  c = convoy::WithValue(c, kTraceTagsKey, tags);
  otel::StartResult r = GlobalTracer()->Start(c, std::move(spanName));
  for (const auto& kv : tags) r.span->SetAttributes({kv});
  return r;
}

Tracer NewTracer() { return Tracer{}; }

}  // namespace tracing::telemetry
