#include "lib/platform/opentracing/opentracing.h"

#include <mutex>

#include "lib/platform/format.h"
#include "lib/platform/snapshot.h"

namespace opentracing {

const convoy::Error ErrUnsupportedFormat = convoy::Error::New("opentracing: unknown or unsupported inject/extract format");
const convoy::Error ErrSpanContextNotFound = convoy::Error::New("opentracing: span context not found in extract carrier");
const convoy::Error ErrInvalidSpanContext = convoy::Error::New("opentracing: span context type incompatible with tracer");
const convoy::Error ErrInvalidCarrier = convoy::Error::New("opentracing: invalid inject/extract carrier");
const convoy::Error ErrSpanContextCorrupted =
    convoy::Error::New("opentracing: span context data corrupted in extract carrier");

std::string ValueText(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "<nil>";
        } else {
          return convoy::Sprintf("%v", x);
        }
      },
      v);
}

StartSpanOption StartTime(convoy::TimePoint t) {
  return StartSpanOption([t](StartSpanOptions& o) { o.StartTime = t; });
}

StartSpanOption Tag(std::string key, Value value) {
  return StartSpanOption([key = std::move(key), value = std::move(value)](StartSpanOptions& o) {
    o.Tags[key] = value;
  });
}

Field String(std::string key, std::string value) { return Field(std::move(key), Field::Type::String, std::move(value)); }
Field Bool(std::string key, bool value) { return Field(std::move(key), Field::Type::Bool, value); }
Field Int64(std::string key, int64_t value) { return Field(std::move(key), Field::Type::Int64, value); }
Field Uint64(std::string key, uint64_t value) { return Field(std::move(key), Field::Type::Uint64, value); }
Field Float64(std::string key, double value) { return Field(std::move(key), Field::Type::Float64, value); }
Field ErrorField(convoy::Error err) { return Field("error", Field::Type::Error, std::move(err)); }
Field Object(std::string key, Value value) { return Field(std::move(key), Field::Type::Object, std::move(value)); }

convoy::Result<std::vector<Field>> InterleavedKVToFields(std::span<const Value> kv) {
  if (kv.size() % 2 != 0) {
    return convoy::Unexpected(convoy::Errorf("non-even keyValues len: %d", kv.size()));
  }
  std::vector<Field> out;
  out.reserve(kv.size() / 2);
  for (size_t i = 0; i < kv.size(); i += 2) {
    const auto* key = std::get_if<std::string>(&kv[i]);
    if (key == nullptr) {
      return convoy::Unexpected(convoy::Errorf("non-string key (pair #%d): %s", i / 2, ValueText(kv[i])));
    }
    const Value& v = kv[i + 1];
    Field::Type t = std::visit(
        [](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::string>) return Field::Type::String;
          else if constexpr (std::is_same_v<T, bool>) return Field::Type::Bool;
          else if constexpr (std::is_same_v<T, int64_t>) return Field::Type::Int64;
          else if constexpr (std::is_same_v<T, uint64_t>) return Field::Type::Uint64;
          else if constexpr (std::is_same_v<T, double>) return Field::Type::Float64;
          else if constexpr (std::is_same_v<T, convoy::Error>) return Field::Type::Error;
          else return Field::Type::Object;
        },
        v);
    out.emplace_back(*key, t, v);
  }
  return out;
}

LogRecord LogData::ToLogRecord() const {
  LogRecord r;
  r.Timestamp = Timestamp == convoy::TimePoint{} ? convoy::RealClock().Now() : Timestamp;
  r.Fields.push_back(String("event", Event));
  if (!std::holds_alternative<std::monostate>(Payload)) r.Fields.push_back(Object("payload", Payload));
  return r;
}

convoy::Error TextMapCarrier::Set(std::string_view key, std::string_view value) {
  m_[std::string(key)] = std::string(value);
  return {};
}

convoy::Error TextMapCarrier::ForeachKey(
    const std::function<convoy::Error(std::string_view, std::string_view)>& handler) const {
  for (const auto& [k, v] : m_) {
    CONVOY_TRY(handler(k, v));
  }
  return {};
}

convoy::Error HTTPHeadersCarrier::Set(std::string_view key, std::string_view value) {
  h_->Set(key, value);
  return {};
}

convoy::Error HTTPHeadersCarrier::ForeachKey(
    const std::function<convoy::Error(std::string_view, std::string_view)>& handler) const {
  for (const auto& [k, vs] : *h_) {
    for (const auto& v : vs) CONVOY_TRY(handler(k, v));
  }
  return {};
}

namespace {

class noopSpanContext final : public SpanContext {
 public:
  void ForeachBaggageItem(const std::function<bool(const std::string&, const std::string&)>&) const override {}
};

class noopSpan final : public Span {
 public:
  explicit noopSpan(Tracer& t) : tracer_(t), ctx_(std::make_shared<noopSpanContext>()) {}
  void Finish() override {}
  void FinishWithOptions(const FinishOptions&) override {}
  std::shared_ptr<SpanContext> Context() override { return ctx_; }
  Span& SetOperationName(std::string_view) override { return *this; }
  Span& SetTag(std::string_view, Value) override { return *this; }
  void LogFields(std::vector<Field>) override {}
  void LogKV(std::span<const Value>) override {}
  Span& SetBaggageItem(std::string_view, std::string_view) override { return *this; }
  std::string BaggageItem(std::string_view) override { return {}; }
  Tracer& GetTracer() override { return tracer_; }
  void LogEvent(std::string_view) override {}
  void LogEventWithPayload(std::string_view, const Value&) override {}
  void Log(const LogData&) override {}

 private:
  Tracer& tracer_;
  std::shared_ptr<SpanContext> ctx_;
};

struct globalHolder {
  std::mutex mu;
  std::shared_ptr<Tracer> tracer = std::make_shared<NoopTracer>();
  bool registered = false;
};

globalHolder& holder() {
  static globalHolder* h = new globalHolder();  // lives for the whole process
  return *h;
}

}  // namespace

std::shared_ptr<Span> NoopTracer::StartSpanWithOptions(std::string_view, std::span<const StartSpanOption>) {
  return std::make_shared<noopSpan>(*this);
}

convoy::Error NoopTracer::Inject(const SpanContext&, Format, Carrier&) { return {}; }

convoy::Result<std::shared_ptr<SpanContext>> NoopTracer::Extract(Format, const Carrier&) {
  return convoy::Unexpected(ErrSpanContextNotFound);
}

std::shared_ptr<Tracer> GlobalTracer() {
  auto& h = holder();
  std::lock_guard lk(h.mu);
  return h.tracer;
}

void SetGlobalTracer(std::shared_ptr<Tracer> tracer) {
  if (!tracer) return;
  auto& h = holder();
  std::lock_guard lk(h.mu);
  h.tracer = std::move(tracer);
  h.registered = true;
}

bool IsGlobalTracerRegistered() {
  auto& h = holder();
  std::lock_guard lk(h.mu);
  return h.registered;
}

namespace {
const convoy::ContextKey<std::shared_ptr<Span>> kActiveSpanKey{"opentracing.span"};
}  // namespace

std::shared_ptr<Span> SpanFromContext(const convoy::Context& ctx) {
  const auto* s = ctx.Value(kActiveSpanKey);
  return s ? *s : nullptr;
}

convoy::Context ContextWithSpan(const convoy::Context& ctx, std::shared_ptr<Span> span) {
  return convoy::WithValue(ctx, kActiveSpanKey, std::move(span));
}

}  // namespace opentracing
