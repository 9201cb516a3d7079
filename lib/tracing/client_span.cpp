#include "lib/tracing/client_span.h"

#include <algorithm>
#include <mutex>

#include "lib/platform/opentracing/opentracing.h"

namespace tracing {
namespace {

// Starts no spans: callers skip their tracing work when none comes back.
class NoopTracer final : public Tracer {
 public:
  std::shared_ptr<Span> StartClientSpan(std::string_view, const StartSettings&) override { return nullptr; }
  SpanHandler& Handler() override { return handler_; }

 private:
  SpanHandler handler_;
};

std::mutex& tracerMu() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<Tracer>& tracerSlot() {
  static std::shared_ptr<Tracer> t = std::make_shared<NoopTracer>();
  return t;
}

const convoy::ContextKey<std::shared_ptr<Span>> kSpanKey{"tracing.span"};

// The handler of the current tracer, kept alive for the call.
template <typename Fn>
void withHandler(Fn&& fn) {
  auto t = GlobalTracer();
  fn(t->Handler());
}

}  // namespace

StartOption DisableEmitSpanLog() {
  return [](StartSettings& s) { s.emitSpanLog = false; };
}
StartOption EnableEmitSpanLog() {
  return [](StartSettings& s) { s.emitSpanLog = true; };
}
StartOption EnableEmitSpanMetrics() {
  return [](StartSettings& s) { s.emitSpanMetrics = true; };
}
StartOption DisableEmitSpanMetrics() {
  return [](StartSettings& s) { s.emitSpanMetrics = false; };
}
StartOption EnableEmitRemoteAddr() {
  return [](StartSettings& s) { s.emitRemoteAddr = true; };
}

int TraceTypeFromContext(const convoy::Context& ctx) {
  if (SpanFromContext(ctx)) return 2;
  if (opentracing::SpanFromContext(ctx)) return 1;
  return 0;
}

bool EnableThriftStyleMetrics(std::string_view component) { return GlobalTracer()->EnableThriftStyleMetrics(component); }

convoy::Error AppendSpanMetricTags(std::string_view kind, const std::vector<std::string>& names) {
  static std::mutex mu;
  static std::map<std::string, std::vector<std::string>> byKind;
  std::map<std::string, std::vector<std::string>> snapshot;
  {
    std::lock_guard lk(mu);
    auto& list = byKind[std::string(kind)];
    for (const auto& n : names)
      if (std::find(list.begin(), list.end(), n) == list.end()) list.push_back(n);
    snapshot = byKind;
  }
  GlobalTracer()->SetSpanMetricTags(snapshot);
  return {};
}

std::shared_ptr<Event> NewErrorLogEvent(std::string_view name) { return GlobalTracer()->NewErrorLogEvent(name); }

std::shared_ptr<Tracer> GlobalTracer() {
  std::lock_guard lk(tracerMu());
  return tracerSlot();
}

void SetGlobalTracer(std::shared_ptr<Tracer> tracer) {
  std::lock_guard lk(tracerMu());
  tracerSlot() = tracer ? std::move(tracer) : std::make_shared<NoopTracer>();
}

ClientSpan StartClientSpan(const convoy::Context& ctx, std::string_view operation,
                           const std::vector<StartOption>& opts) {
  StartSettings s;
  for (const auto& o : opts) {
    if (o) o(s);
  }
  auto span = GlobalTracer()->StartClientSpan(operation, s);
  if (!span) return {nullptr, ctx};
  return {span, convoy::WithValue(ctx, kSpanKey, span)};
}

std::shared_ptr<Span> SpanFromContext(const convoy::Context& ctx) {
  const auto* s = ctx.Value(kSpanKey);
  return s ? *s : nullptr;
}

void SetIsError(Span& span, bool v) { withHandler([&](SpanHandler& h) { h.SetIsError(span, v); }); }
void SetStatusCode(Span& span, int32_t v) { withHandler([&](SpanHandler& h) { h.SetStatusCode(span, v); }); }
void SetBusinessStatusCode(Span& span, int32_t v) {
  withHandler([&](SpanHandler& h) { h.SetBusinessStatusCode(span, v); });
}
void SetSendSize(Span& span, int64_t v) { withHandler([&](SpanHandler& h) { h.SetSendSize(span, v); }); }
void SetRecvSize(Span& span, int64_t v) { withHandler([&](SpanHandler& h) { h.SetRecvSize(span, v); }); }
void SetServiceType(Span& span, std::string_view v) { withHandler([&](SpanHandler& h) { h.SetServiceType(span, v); }); }
void SetComponent(Span& span, std::string_view v) { withHandler([&](SpanHandler& h) { h.SetComponent(span, v); }); }
void SetToMethod(Span& span, std::string_view v) { withHandler([&](SpanHandler& h) { h.SetToMethod(span, v); }); }
void SetToCluster(Span& span, std::string_view v) { withHandler([&](SpanHandler& h) { h.SetToCluster(span, v); }); }
void SetToDc(Span& span, std::string_view v) { withHandler([&](SpanHandler& h) { h.SetToDc(span, v); }); }
void SetToAddr(Span& span, std::string_view v) { withHandler([&](SpanHandler& h) { h.SetToAddr(span, v); }); }

}  // namespace tracing
