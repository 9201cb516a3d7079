// The tracing SDK: the recording tracer provider with its sampler, resource,
// ID generator and span processors; the standard samplers; the simple and
// batching processors.
//
//   auto exp = std::make_shared<otel::InMemoryExporter>();
//   auto tp = otel::NewSdkTracerProvider({.sampler = otel::AlwaysOn(),
//                                         .processors = {otel::NewSimpleSpanProcessor(exp)}});
//   otel::SetTracerProvider(tp);
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "lib/platform/otel/trace.h"

namespace otel {

enum class SamplingDecision { Drop, RecordOnly, RecordAndSample };

struct SamplingParameters {
  const convoy::Context* parentContext = nullptr;
  TraceID traceId;
  std::string_view name;
  SpanKind kind = SpanKind::Internal;
  const std::vector<KeyValue>* attributes = nullptr;
};

struct SamplingResult {
  SamplingDecision decision = SamplingDecision::Drop;
  std::vector<KeyValue> attributes;
  TraceState traceState;
};

class Sampler {
 public:
  virtual ~Sampler() = default;
  virtual SamplingResult ShouldSample(const SamplingParameters& p) const = 0;
  virtual std::string Description() const = 0;
};

std::shared_ptr<Sampler> AlwaysOn();
std::shared_ptr<Sampler> AlwaysOff();
// Roots go to `root`; children follow their parent's sampled flag.
std::shared_ptr<Sampler> ParentBased(std::shared_ptr<Sampler> root);

class IDGenerator {
 public:
  virtual ~IDGenerator() = default;
  // Ids for a span that starts a new trace; `ctx` is the context of the start.
  virtual std::pair<TraceID, SpanID> NewIDs(const convoy::Context& ctx) const = 0;
  virtual SpanID NewSpanID(const convoy::Context& ctx, const TraceID& traceId) const = 0;
};
// Random ids (never all zero).
std::shared_ptr<IDGenerator> RandomIDGenerator();

class SpanExporter {
 public:
  virtual ~SpanExporter() = default;
  virtual convoy::Error ExportSpans(const convoy::Context& ctx, const std::vector<SpanData>& spans) = 0;
  virtual convoy::Error Shutdown(const convoy::Context& ctx) = 0;
};

class SpanProcessor {
 public:
  virtual ~SpanProcessor() = default;
  virtual void OnEnd(const SpanData& span) = 0;
  virtual convoy::Error ForceFlush(const convoy::Context& ctx) = 0;
  virtual convoy::Error Shutdown(const convoy::Context& ctx) = 0;
};

// Exports each sampled span when it ends, on the ending thread.
std::shared_ptr<SpanProcessor> NewSimpleSpanProcessor(std::shared_ptr<SpanExporter> exporter);

struct BatchOptions {
  size_t maxQueueSize = 2048;
  size_t maxExportBatchSize = 512;
  std::chrono::milliseconds scheduleDelay{5000};
  std::chrono::milliseconds exportTimeout{30000};
};
// Queues sampled spans (dropping them when the queue is full) and exports
// them in batches from one background thread.
std::shared_ptr<SpanProcessor> NewBatchSpanProcessor(std::shared_ptr<SpanExporter> exporter, BatchOptions opts = {});

struct ProviderOptions {
  // Default: parent-based over always-on.
  std::shared_ptr<Sampler> sampler{};
  // Default: Resource::Default().
  std::shared_ptr<const Resource> resource{};
  // Default: random ids.
  std::shared_ptr<IDGenerator> idGenerator{};
  std::vector<std::shared_ptr<SpanProcessor>> processors{};
};

class SdkTracerProvider : public TracerProvider {
 public:
  virtual const Resource& GetResource() const = 0;
  virtual convoy::Error ForceFlush(const convoy::Context& ctx) = 0;
  virtual convoy::Error Shutdown(const convoy::Context& ctx) = 0;
};
std::shared_ptr<SdkTracerProvider> NewSdkTracerProvider(ProviderOptions opts);

// Keeps every exported span (tests and tools).
class InMemoryExporter final : public SpanExporter {
 public:
  convoy::Error ExportSpans(const convoy::Context& ctx, const std::vector<SpanData>& spans) override;
  convoy::Error Shutdown(const convoy::Context&) override { return {}; }
  std::vector<SpanData> GetSpans() const;
  void Reset();

 private:
  mutable std::mutex mu_;
  std::vector<SpanData> spans_;
};

// Prints each span as indented JSON on an output stream (standard output by default).
std::shared_ptr<SpanExporter> NewConsoleExporter(std::ostream* out = nullptr);
// The console form of one span.
std::string SpanToJSON(const SpanData& s);

}  // namespace otel
