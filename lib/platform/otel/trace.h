// The tracing API: span contexts, attributes, spans, tracers and tracer
// providers, and the context that carries the current span.
//
//   auto tracer = otel::GetTracerProvider()->Tracer("convoy/jobs", "semver:1.0.0");
//   auto [ctx2, span] = tracer->Start(ctx, "copy", {.kind = otel::SpanKind::Client});
//   span->SetAttributes({otel::String("bucket", "b1")});
//   span->End();
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/logging/logs/span_context.h"
#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace otel {

using TraceID = logs::TraceID;
using SpanID = logs::SpanID;
using Time = convoy::TimePoint;

inline constexpr uint8_t kFlagSampled = 0x01;

// The vendor entries of a trace ("key=value" members, newest first).
class TraceState {
 public:
  // Parses a "tracestate" header value; members that do not parse are dropped.
  static TraceState Parse(std::string_view header);
  std::string String() const;
  std::string Get(std::string_view key) const;
  bool empty() const { return members_.empty(); }
  const std::vector<std::pair<std::string, std::string>>& Members() const& { return members_; }
  std::vector<std::pair<std::string, std::string>> Members() && { return std::move(members_); }
  // A copy with the member put first (replacing one of the same key).
  TraceState Insert(std::string key, std::string value) const;
  friend bool operator==(const TraceState&, const TraceState&) = default;

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

struct SpanContext {
  TraceID traceId;
  SpanID spanId;
  uint8_t flags = 0;
  TraceState traceState;
  bool remote = false;

  bool IsValid() const { return traceId.IsValid() && spanId.IsValid(); }
  bool IsSampled() const { return (flags & kFlagSampled) != 0; }
};

// A typed attribute value.
using Value = std::variant<bool, int64_t, double, std::string>;
struct KeyValue {
  std::string key;
  Value value;
  friend bool operator==(const KeyValue&, const KeyValue&) = default;
};
inline KeyValue String(std::string key, std::string v) { return {std::move(key), Value(std::move(v))}; }
inline KeyValue Int64(std::string key, int64_t v) { return {std::move(key), Value(v)}; }
inline KeyValue Int(std::string key, int v) { return {std::move(key), Value(int64_t{v})}; }
inline KeyValue Bool(std::string key, bool v) { return {std::move(key), Value(v)}; }
inline KeyValue Float64(std::string key, double v) { return {std::move(key), Value(v)}; }
// The value as text when it is text; "" for other types.
std::string AsText(const Value& v);
// The value written out as text whatever its type.
std::string Emit(const Value& v);

enum class SpanKind { Unspecified = 0, Internal = 1, Server = 2, Client = 3, Producer = 4, Consumer = 5 };
std::string_view SpanKindName(SpanKind k);

enum class StatusCode { Unset = 0, Error = 1, Ok = 2 };
struct Status {
  StatusCode code = StatusCode::Unset;
  std::string description;
};

struct Event {
  std::string name;
  Time time;
  std::vector<KeyValue> attributes;
};

// The attributes that describe the entity producing spans.
class Resource {
 public:
  Resource() = default;
  explicit Resource(std::vector<KeyValue> attrs);
  // `b`'s attributes win over `a`'s with the same key; order: a's keys, then b's new ones.
  static Resource Merge(const Resource& a, const Resource& b);
  // "service.name" = "unknown_service" and the SDK's own description.
  static Resource Default();
  const std::vector<KeyValue>& Attributes() const { return attrs_; }
  // The value of the key, or nullptr.
  const Value* Find(std::string_view key) const;

 private:
  std::vector<KeyValue> attrs_;
};

struct InstrumentationScope {
  std::string name;
  std::string version;
};

// Everything an exporter learns of an ended span.
struct SpanData {
  std::string name;
  SpanContext spanContext;
  SpanContext parent;
  SpanKind kind = SpanKind::Internal;
  Time startTime;
  Time endTime;
  std::vector<KeyValue> attributes;
  std::vector<Event> events;
  Status status;
  std::shared_ptr<const Resource> resource;
  InstrumentationScope scope;
};

class Span {
 public:
  virtual ~Span() = default;
  virtual SpanContext GetSpanContext() const = 0;
  virtual bool IsRecording() const = 0;
  // Adds or replaces attributes; a replaced key keeps its place.
  virtual void SetAttributes(const std::vector<KeyValue>& attrs) = 0;
  virtual void AddEvent(std::string name, std::vector<KeyValue> attrs = {}, std::optional<Time> at = std::nullopt) = 0;
  // An Ok status is final; an Error status keeps the description, others drop it.
  virtual void SetStatus(StatusCode code, std::string description = {}) = 0;
  // An "exception" event with "exception.type" and "exception.message", then `attrs`.
  virtual void RecordError(const convoy::Error& err, std::vector<KeyValue> attrs = {}) = 0;
  virtual void SetName(std::string name) = 0;
  // Ends the span (once); later calls are ignored.
  virtual void End(std::optional<Time> at = std::nullopt) = 0;
  // The resource of the provider that made the span; null for spans that do not record.
  virtual std::shared_ptr<const Resource> GetResource() const { return nullptr; }
};

// A span that records nothing and carries a span context (or none).
std::shared_ptr<Span> NonRecordingSpan(SpanContext sc);

struct StartOptions {
  SpanKind kind = SpanKind::Internal;
  std::optional<Time> startTime{};
  std::vector<KeyValue> attributes{};
  // Start a new trace whatever the context carries.
  bool newRoot = false;
};

struct StartResult {
  convoy::Context ctx;
  std::shared_ptr<Span> span;
};

class Tracer {
 public:
  virtual ~Tracer() = default;
  // Starts a span whose parent is the context's span; the context returned carries it.
  virtual StartResult Start(const convoy::Context& ctx, std::string name, StartOptions opts = {}) = 0;
};

class TracerProvider {
 public:
  virtual ~TracerProvider() = default;
  virtual std::shared_ptr<Tracer> GetTracer(std::string name, std::string version = {}) = 0;
};

// A provider whose spans record nothing; they carry the parent's span context.
std::shared_ptr<TracerProvider> NoopTracerProvider();

// The span the context carries; a non-recording invalid span when none.
std::shared_ptr<Span> SpanFromContext(const convoy::Context& ctx);
SpanContext SpanContextFromContext(const convoy::Context& ctx);
// Stores the span in the context, also in the form log lines read.
convoy::Context ContextWithSpan(const convoy::Context& ctx, std::shared_ptr<Span> span);
// Stores a remote parent span context (a non-recording span carrying it).
convoy::Context ContextWithRemoteSpanContext(const convoy::Context& ctx, SpanContext sc);

// The process-wide provider. The provider returned forwards every tracer it
// hands out to whichever provider is installed at the time of each start, so
// tracers taken before an install follow it.
std::shared_ptr<TracerProvider> GetTracerProvider();
void SetTracerProvider(std::shared_ptr<TracerProvider> tp);

// The process-wide error handler of the SDK (writes to standard error by default).
using ErrorHandler = std::function<void(const convoy::Error&)>;
void SetErrorHandler(ErrorHandler h);
void HandleError(const convoy::Error& err);

}  // namespace otel
