// The tracing interface that tracers implement and instrumented code calls:
// `Tracer`, `Span`, `SpanContext`, references, start and finish options, log
// records with typed fields, carrier formats and carriers, the standard
// errors, a no-op tracer and the process-wide tracer holder.
//
//   auto tracer = opentracing::GlobalTracer();
//   auto parent = tracer->StartSpan("copy");
//   auto child = tracer->StartSpan("put", {opentracing::ChildOf(parent->Context())});
//   opentracing::TextMapCarrier carrier;
//   tracer->Inject(*child->Context(), opentracing::Format::TextMap, carrier);
//   child->Finish();
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/platform/http/header.h"

namespace opentracing {

// The standard errors, compared by identity.
extern const convoy::Error ErrUnsupportedFormat;
extern const convoy::Error ErrSpanContextNotFound;
extern const convoy::Error ErrInvalidSpanContext;
extern const convoy::Error ErrInvalidCarrier;
extern const convoy::Error ErrSpanContextCorrupted;

// A tag or log value: nothing, a boolean, a number, a text or an error.
using Value = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, convoy::Error>;

// Makes a `Value` from a C++ value of any of the kinds above.
template <typename T>
Value MakeValue(const T& v) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, Value>) return v;
  else if constexpr (std::is_same_v<D, bool>) return Value(v);
  else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) return Value(static_cast<int64_t>(v));
  else if constexpr (std::is_integral_v<D>) return Value(static_cast<uint64_t>(v));
  else if constexpr (std::is_floating_point_v<D>) return Value(static_cast<double>(v));
  else if constexpr (std::is_same_v<D, convoy::Error>) return Value(v);
  else if constexpr (std::is_same_v<D, std::nullptr_t>) return Value();
  else return Value(std::string(std::string_view(v)));
}

// The default text form of a value ("<nil>" for nothing).
std::string ValueText(const Value& v);

using Tags = std::map<std::string, Value>;

// The span-kind value of a client span.
inline constexpr std::string_view SpanKindRPCClient = "client";

// --- Span contexts and references -------------------------------------------

class SpanContext {
 public:
  virtual ~SpanContext() = default;
  // Calls the handler with each baggage item until it returns false.
  virtual void ForeachBaggageItem(const std::function<bool(const std::string&, const std::string&)>& handler) const = 0;
};

enum class SpanReferenceType { ChildOf, FollowsFrom };

struct SpanReference {
  SpanReferenceType Type = SpanReferenceType::ChildOf;
  std::shared_ptr<SpanContext> ReferencedContext;
};

inline SpanReference ChildOf(std::shared_ptr<SpanContext> sc) {
  return {SpanReferenceType::ChildOf, std::move(sc)};
}
inline SpanReference FollowsFrom(std::shared_ptr<SpanContext> sc) {
  return {SpanReferenceType::FollowsFrom, std::move(sc)};
}

// --- Start options ----------------------------------------------------------

struct StartSpanOptions {
  std::vector<SpanReference> References;
  std::optional<convoy::TimePoint> StartTime;
  ::opentracing::Tags Tags;  // may stay empty
};

// One start option; anything with `void Apply(StartSpanOptions&) const`
// converts to it, as do references.
class StartSpanOption {
 public:
  explicit StartSpanOption(std::function<void(StartSpanOptions&)> fn) : fn_(std::move(fn)) {}
  StartSpanOption(SpanReference r)  // NOLINT: a reference is an option
      : fn_([r = std::move(r)](StartSpanOptions& o) {
          if (r.ReferencedContext) o.References.push_back(r);
        }) {}
  template <typename T>
    requires requires(const T& t, StartSpanOptions& o) { t.Apply(o); }
  StartSpanOption(const T& t)  // NOLINT
      : fn_([t](StartSpanOptions& o) { t.Apply(o); }) {}

  void Apply(StartSpanOptions& o) const { fn_(o); }

 private:
  std::function<void(StartSpanOptions&)> fn_;
};

StartSpanOption StartTime(convoy::TimePoint t);
StartSpanOption Tag(std::string key, Value value);

// --- Log records --------------------------------------------------------------

// One typed log field.
class Field {
 public:
  enum class Type { String, Bool, Int64, Uint64, Float64, Error, Object };
  Field(std::string key, Type type, Value value) : key_(std::move(key)), type_(type), value_(std::move(value)) {}

  const std::string& Key() const { return key_; }
  Type FieldType() const { return type_; }
  const Value& GetValue() const { return value_; }
  // The value's default text form.
  std::string ValueString() const { return ValueText(value_); }

 private:
  std::string key_;
  Type type_;
  Value value_;
};

Field String(std::string key, std::string value);
Field Bool(std::string key, bool value);
Field Int64(std::string key, int64_t value);
Field Uint64(std::string key, uint64_t value);
Field Float64(std::string key, double value);
// The field "error" holding the error.
Field ErrorField(convoy::Error err);
Field Object(std::string key, Value value);

// Alternating keys and values to fields: keys must be texts and come in pairs.
convoy::Result<std::vector<Field>> InterleavedKVToFields(std::span<const Value> kv);

struct LogRecord {
  convoy::TimePoint Timestamp{};
  std::vector<Field> Fields;
};

// The older form of a log entry: an event text and an optional payload.
struct LogData {
  convoy::TimePoint Timestamp{};  // now when left zero
  std::string Event;
  Value Payload;
  // The record form: the field "event" and, when there is one, "payload".
  LogRecord ToLogRecord() const;
};

struct FinishOptions {
  std::optional<convoy::TimePoint> FinishTime;
  std::vector<LogRecord> LogRecords;
  std::vector<LogData> BulkLogData;
};

// --- Spans and tracers --------------------------------------------------------

class Tracer;

class Span {
 public:
  virtual ~Span() = default;
  virtual void Finish() = 0;
  virtual void FinishWithOptions(const FinishOptions& opts) = 0;
  // The span's own context (shared, never a copy).
  virtual std::shared_ptr<SpanContext> Context() = 0;
  virtual Span& SetOperationName(std::string_view name) = 0;
  virtual Span& SetTag(std::string_view key, Value value) = 0;
  virtual void LogFields(std::vector<Field> fields) = 0;
  virtual void LogKV(std::span<const Value> alternatingKeyValues) = 0;
  virtual Span& SetBaggageItem(std::string_view key, std::string_view value) = 0;
  virtual std::string BaggageItem(std::string_view key) = 0;
  virtual Tracer& GetTracer() = 0;
  // The older logging forms.
  virtual void LogEvent(std::string_view event) = 0;
  virtual void LogEventWithPayload(std::string_view event, const Value& payload) = 0;
  virtual void Log(const LogData& data) = 0;

  // LogKV("key", 1, "other", "x").
  template <typename... A>
  void LogKVs(const A&... kv) {
    const Value list[] = {MakeValue(kv)...};
    LogKV(std::span<const Value>(list, sizeof...(A)));
  }
};

// Carrier formats. Values other than the named ones are custom formats.
enum class Format : int { Binary = 0, TextMap = 1, HTTPHeaders = 2 };

// A carrier of a span context; the formats say which interface it must offer.
class Carrier {
 public:
  virtual ~Carrier() = default;
};

class TextMapWriter : public virtual Carrier {
 public:
  virtual convoy::Error Set(std::string_view key, std::string_view value) = 0;
};

class TextMapReader : public virtual Carrier {
 public:
  // Calls the handler with each key and value; stops at, and returns, its first error.
  virtual convoy::Error ForeachKey(const std::function<convoy::Error(std::string_view, std::string_view)>& handler) const = 0;
};

// A plain text map: `Set` replaces.
class TextMapCarrier : public TextMapWriter, public TextMapReader {
 public:
  TextMapCarrier() = default;
  explicit TextMapCarrier(std::map<std::string, std::string> m) : m_(std::move(m)) {}
  convoy::Error Set(std::string_view key, std::string_view value) override;
  convoy::Error ForeachKey(const std::function<convoy::Error(std::string_view, std::string_view)>& handler) const override;
  const std::map<std::string, std::string>& Map() const { return m_; }

 private:
  std::map<std::string, std::string> m_;
};

// HTTP headers: `Set` replaces every earlier value of the name; `ForeachKey`
// visits each value of each name.
class HTTPHeadersCarrier : public TextMapWriter, public TextMapReader {
 public:
  explicit HTTPHeadersCarrier(convoy::http::Header& h) : h_(&h) {}
  convoy::Error Set(std::string_view key, std::string_view value) override;
  convoy::Error ForeachKey(const std::function<convoy::Error(std::string_view, std::string_view)>& handler) const override;

 private:
  convoy::http::Header* h_;
};

class Tracer {
 public:
  virtual ~Tracer() = default;

  virtual std::shared_ptr<Span> StartSpanWithOptions(std::string_view operationName,
                                                     std::span<const StartSpanOption> opts) = 0;
  std::shared_ptr<Span> StartSpan(std::string_view operationName, std::initializer_list<StartSpanOption> opts = {}) {
    return StartSpanWithOptions(operationName, std::span<const StartSpanOption>(opts.begin(), opts.size()));
  }

  virtual convoy::Error Inject(const SpanContext& sc, Format format, Carrier& carrier) = 0;
  virtual convoy::Result<std::shared_ptr<SpanContext>> Extract(Format format, const Carrier& carrier) = 0;
};

// A tracer whose spans record nothing and whose contexts are empty.
class NoopTracer : public Tracer {
 public:
  std::shared_ptr<Span> StartSpanWithOptions(std::string_view operationName,
                                             std::span<const StartSpanOption> opts) override;
  convoy::Error Inject(const SpanContext& sc, Format format, Carrier& carrier) override;
  convoy::Result<std::shared_ptr<SpanContext>> Extract(Format format, const Carrier& carrier) override;
};

// The process-wide tracer: a no-op tracer until one is installed.
std::shared_ptr<Tracer> GlobalTracer();
void SetGlobalTracer(std::shared_ptr<Tracer> tracer);
bool IsGlobalTracerRegistered();

// The span a context carries as its current span (null when none), and a
// child context carrying one.
std::shared_ptr<Span> SpanFromContext(const convoy::Context& ctx);
convoy::Context ContextWithSpan(const convoy::Context& ctx, std::shared_ptr<Span> span);

}  // namespace opentracing
