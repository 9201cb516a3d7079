#include "lib/platform/otel/trace.h"

#include <cstdio>
#include <mutex>

#include "lib/platform/format.h"
#include "lib/platform/otel/slot.h"

namespace otel {
namespace {

const convoy::ContextKey<std::shared_ptr<Span>> kSpanKey{"otel.span"};

class NonRecording final : public Span {
 public:
  explicit NonRecording(SpanContext sc) : sc_(std::move(sc)) {}
  SpanContext GetSpanContext() const override { return sc_; }
  bool IsRecording() const override { return false; }
  void SetAttributes(const std::vector<KeyValue>&) override {}
  void AddEvent(std::string, std::vector<KeyValue>, std::optional<Time>) override {}
  void SetStatus(StatusCode, std::string) override {}
  void RecordError(const convoy::Error&, std::vector<KeyValue>) override {}
  void SetName(std::string) override {}
  void End(std::optional<Time>) override {}

 private:
  SpanContext sc_;
};

class NoopTracer final : public Tracer {
 public:
  StartResult Start(const convoy::Context& ctx, std::string, StartOptions opts) override {
    SpanContext parent = opts.newRoot ? SpanContext{} : SpanContextFromContext(ctx);
    auto span = NonRecordingSpan(parent);
    return {ContextWithSpan(ctx, span), span};
  }
};

class NoopProvider final : public TracerProvider {
 public:
  std::shared_ptr<Tracer> GetTracer(std::string, std::string) override {
    static const auto t = std::make_shared<NoopTracer>();
    return t;
  }
};

// The installed provider, replaced whole.
SharedSlot<TracerProvider>& installed() {
  static SharedSlot<TracerProvider> p;
  return p;
}
std::atomic<uint64_t> gInstallGeneration{0};

// A tracer that asks the installed provider for the real tracer, and keeps
// it until the next install.
class ForwardingTracer final : public Tracer {
 public:
  ForwardingTracer(std::string name, std::string version) : name_(std::move(name)), version_(std::move(version)) {}
  StartResult Start(const convoy::Context& ctx, std::string name, StartOptions opts) override {
    return current()->Start(ctx, std::move(name), std::move(opts));
  }

 private:
  struct Cached {
    uint64_t generation;
    std::shared_ptr<Tracer> tracer;
  };
  std::shared_ptr<Tracer> current() {
    uint64_t gen = gInstallGeneration.load(std::memory_order_acquire);
    auto c = cache_.load();
    if (c && c->generation == gen) return c->tracer;
    auto p = installed().load();
    auto t = p ? p->GetTracer(name_, version_) : NoopTracerProvider()->GetTracer(name_, version_);
    cache_.store(std::make_shared<const Cached>(Cached{gen, t}));
    return t;
  }
  std::string name_, version_;
  SharedSlot<const Cached> cache_;
};

class ForwardingProvider final : public TracerProvider {
 public:
  std::shared_ptr<Tracer> GetTracer(std::string name, std::string version) override {
    return std::make_shared<ForwardingTracer>(std::move(name), std::move(version));
  }
};

std::mutex gErrMu;
ErrorHandler& errorHandler() {
  static ErrorHandler h;
  return h;
}

bool validKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '*' || c == '/' || c == '@';
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

TraceState TraceState::Parse(std::string_view header) {
  TraceState ts;
  size_t pos = 0;
  while (pos <= header.size() && ts.members_.size() < 32) {
    size_t comma = header.find(',', pos);
    if (comma == std::string_view::npos) comma = header.size();
    std::string m = trim(header.substr(pos, comma - pos));
    pos = comma + 1;
    if (m.empty()) continue;
    size_t eq = m.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == m.size()) continue;
    std::string key = m.substr(0, eq), value = m.substr(eq + 1);
    bool ok = key.size() <= 256 && value.size() <= 256;
    for (char c : key) ok = ok && validKeyChar(c);
    for (char c : value) ok = ok && c >= 0x20 && c <= 0x7e && c != ',' && c != '=';
    if (!ok || !ts.Get(key).empty()) continue;
    ts.members_.emplace_back(std::move(key), std::move(value));
  }
  return ts;
}

std::string TraceState::String() const {
  std::string out;
  for (const auto& [k, v] : members_) {
    if (!out.empty()) out += ',';
    out += k + "=" + v;
  }
  return out;
}

std::string TraceState::Get(std::string_view key) const {
  for (const auto& [k, v] : members_) {
    if (k == key) return v;
  }
  return {};
}

TraceState TraceState::Insert(std::string key, std::string value) const {
  TraceState ts;
  ts.members_.emplace_back(key, std::move(value));
  for (const auto& m : members_) {
    if (m.first != key) ts.members_.push_back(m);
  }
  return ts;
}

std::string AsText(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return {};
}

std::string Emit(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "true" : "false";
        } else {
          return convoy::Sprintf("%v", x);
        }
      },
      v);
}

std::string_view SpanKindName(SpanKind k) {
  switch (k) {
    case SpanKind::Internal: return "internal";
    case SpanKind::Server: return "server";
    case SpanKind::Client: return "client";
    case SpanKind::Producer: return "producer";
    case SpanKind::Consumer: return "consumer";
    default: return "unspecified";
  }
}

Resource::Resource(std::vector<KeyValue> attrs) {
  for (auto& kv : attrs) {
    bool replaced = false;
    for (auto& have : attrs_) {
      if (have.key == kv.key) {
        have.value = kv.value;
        replaced = true;
      }
    }
    if (!replaced) attrs_.push_back(std::move(kv));
  }
}

Resource Resource::Merge(const Resource& a, const Resource& b) {
  std::vector<KeyValue> all = a.attrs_;
  all.insert(all.end(), b.attrs_.begin(), b.attrs_.end());
  return Resource(std::move(all));
}

Resource Resource::Default() {
  return Resource({String("service.name", "unknown_service"), String("telemetry.sdk.language", "cpp"),
                   String("telemetry.sdk.name", "convoy-otel"), String("telemetry.sdk.version", "1.0.0")});
}

const Value* Resource::Find(std::string_view key) const {
  for (const auto& kv : attrs_) {
    if (kv.key == key) return &kv.value;
  }
  return nullptr;
}

std::shared_ptr<Span> NonRecordingSpan(SpanContext sc) { return std::make_shared<NonRecording>(std::move(sc)); }

std::shared_ptr<TracerProvider> NoopTracerProvider() {
  static const auto p = std::make_shared<NoopProvider>();
  return p;
}

std::shared_ptr<Span> SpanFromContext(const convoy::Context& ctx) {
  if (const auto* s = ctx.Value(kSpanKey)) {
    if (*s) return *s;
  }
  static const auto empty = NonRecordingSpan({});
  return empty;
}

SpanContext SpanContextFromContext(const convoy::Context& ctx) {
  if (const auto* s = ctx.Value(kSpanKey)) {
    if (*s) return (*s)->GetSpanContext();
  }
  return {};
}

convoy::Context ContextWithSpan(const convoy::Context& ctx, std::shared_ptr<Span> span) {
  SpanContext sc = span ? span->GetSpanContext() : SpanContext{};
  logs::SpanContext forLogs{sc.traceId, sc.spanId, logs::TraceFlags{sc.flags}, span && span->IsRecording()};
  return convoy::WithValue(logs::ContextWithSpan(ctx, forLogs), kSpanKey, std::move(span));
}

convoy::Context ContextWithRemoteSpanContext(const convoy::Context& ctx, SpanContext sc) {
  sc.remote = true;
  return ContextWithSpan(ctx, NonRecordingSpan(std::move(sc)));
}

std::shared_ptr<TracerProvider> GetTracerProvider() {
  static const auto p = std::make_shared<ForwardingProvider>();
  return p;
}

void SetTracerProvider(std::shared_ptr<TracerProvider> tp) {
  installed().store(std::move(tp));
  gInstallGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void SetErrorHandler(ErrorHandler h) {
  std::lock_guard lk(gErrMu);
  errorHandler() = std::move(h);
}

void HandleError(const convoy::Error& err) {
  if (!err) return;
  ErrorHandler h;
  {
    std::lock_guard lk(gErrMu);
    h = errorHandler();
  }
  if (h) {
    h(err);
  } else {
    std::fprintf(stderr, "tracing: %s\n", err.Text().c_str());
  }
}

}  // namespace otel
