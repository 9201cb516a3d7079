// Request tracing set-up: which collector the deploy scene uses and how to
// authenticate with it, the tracer provider (off, printed to the console, or
// exported over OTLP/gRPC), trace identifiers derived from request ids, the
// white-list sampler, the process-wide tracer and the span starter.
//
//   auto provider = tracing::telemetry::NewOpenTelemetryProvider({
//       tracing::telemetry::WithServiceName("convoy"),
//       tracing::telemetry::WithExportEndpoint(tracing::telemetry::Endpoint(env, "")),
//       tracing::telemetry::WithHeaders(tracing::telemetry::ExportAuth(env, appKey, "")),
//   });
//   tracing::telemetry::Tracer t = tracing::telemetry::NewTracer();
//   t.tags.push_back(otel::String("request_id", rid));
//   auto [ctx2, span] = t.Start(ctx, "job");
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/platform/otel/propagation.h"
#include "lib/platform/otel/sdk.h"

namespace tracing::telemetry {

using ReceiverType = int;

struct TraceEnvironment {
  std::string envType;
  ReceiverType receiverType = 0;
  std::string endpoint;
};

// The collector host of every scene; the port is always 4317. Set it (before
// the first use of the table) where the deployment puts the collector elsewhere.
inline constexpr std::string_view kDefaultCollectorHost = "apm-collector.convoy.internal";
void SetCollectorHost(std::string host);
// Scene name -> collector address, built on first use.
const std::map<std::string, std::string>& CollectorAddresses();

// The scene given, or read from QVX_DEPLOY_SCENE (default "bench_stable") when empty.
TraceEnvironment Environment(std::string_view scene = {});
std::string Endpoint(const TraceEnvironment& env, std::string_view endpoint);
// {"X-OrvAPM-AppKey": app key or the scene's placeholder}; the secret key is not used.
std::map<std::string, std::string> ExportAuth(const TraceEnvironment& env, std::string_view appKey,
                                              std::string_view secretKey);
std::string EnvOrDefault(const char* name, std::string_view def);
std::string StringOrDefault(std::string_view value, std::string_view def);

class ResourceDetector {
 public:
  virtual ~ResourceDetector() = default;
  virtual convoy::Result<otel::Resource> Detect() = 0;
};

struct Config {
  bool LocalTest = false;
  bool EnableTracing = true;
  bool EnableMetrics = false;
  bool ExportInsecure = false;
  std::string ExportEndpoint;
  std::map<std::string, std::string> ExportHeaders;
  std::shared_ptr<const otel::Resource> Resource;
  std::shared_ptr<otel::SdkTracerProvider> SdkTracerProvider;
  std::shared_ptr<otel::Sampler> Sampler;
  std::vector<otel::KeyValue> ResourceAttributes;
  std::vector<std::shared_ptr<ResourceDetector>> ResourceDetectors;
  std::shared_ptr<otel::TextMapPropagator> TextMapPropagator;
};

class Option {
 public:
  virtual ~Option() = default;
  virtual void apply(Config& c) const = 0;
};
using OptionPtr = std::shared_ptr<const Option>;

Config NewConfig(const std::vector<OptionPtr>& opts);
OptionPtr WithServiceName(std::string name);
OptionPtr WithExportEndpoint(std::string address);
OptionPtr WithEnableTracing(bool on);
OptionPtr WithLocalTest(bool on);
OptionPtr WithHeaders(std::map<std::string, std::string> headers);
OptionPtr WithInsecure();
OptionPtr WithSampler(std::shared_ptr<otel::Sampler> sampler);

// The parent-based sampler whose roots are never sampled.
std::shared_ptr<otel::Sampler> DefaultSampler();
// B3 (multi-header), OpenTracing, W3C Baggage and W3C Trace Context, in that order.
std::shared_ptr<otel::TextMapPropagator> DefaultPropagator();

class OtelProvider {
 public:
  virtual ~OtelProvider() = default;
  virtual convoy::Error Shutdown(const convoy::Context& ctx) = 0;
};

// Sets tracing up and installs the provider process-wide; the exporter's
// holder in remote mode, null otherwise and on failure.
std::shared_ptr<OtelProvider> NewOpenTelemetryProvider(const std::vector<OptionPtr>& opts);

// Trace ids from request ids.
std::shared_ptr<otel::IDGenerator> MyIDGenerator();
// The part before the first "-" (the whole text without one).
std::string ResetRequestID(std::string_view requestId);

// Keeps spans whose trace tags carry allowed values; the default sampler for an empty list.
std::shared_ptr<otel::Sampler> NewWhiteListSampler(std::map<std::string, std::vector<std::string>> whiteList);

void SetGlobalTracer(std::shared_ptr<otel::Tracer> tracer);
// The tracer in the slot; "root-trace" of the process-wide provider when empty.
std::shared_ptr<otel::Tracer> GlobalTracer();

// The context key of the trace tags.
struct TraceTags {};
using TraceTagList = std::vector<otel::KeyValue>;
const convoy::ContextKey<TraceTagList>& TraceTagsKey();
// The trace tags of the context, or nullptr.
const TraceTagList* TraceTagsFromContext(const convoy::Context& ctx);

// The facade's span starter.
struct Tracer {
  TraceTagList tags;
  // Starts a span with the process-wide tracer; the context returned carries
  // the tags and the span. The caller ends the span.
  otel::StartResult Start(const std::optional<convoy::Context>& ctx, std::string spanName) const;
};
Tracer NewTracer();

}  // namespace tracing::telemetry
