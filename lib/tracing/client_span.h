// The tracing API that clients call: start a client span, tag it through the
// process-wide tracer's span handler, finish it. Until a tracer is registered
// the process-wide tracer is a no-op whose spans record nothing.
//
//   auto [span, spanCtx] = tracing::StartClientSpan(ctx, "resource.nox.bkt",
//                                                   {tracing::DisableEmitSpanLog(), tracing::EnableEmitSpanMetrics()});
//   tracing::SetToMethod(*span, "GetObject");
//   tracing::SetIsError(*span, false);
//   span->Finish();
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace tracing {

// What a span carries to its children; empty for a span started without one.
struct SpanContext {
  std::string traceID;
  std::string spanID;
};

// The settings of a span being started.
struct StartSettings {
  bool emitSpanLog = true;
  bool emitSpanMetrics = false;
  bool emitRemoteAddr = false;
};
using StartOption = std::function<void(StartSettings&)>;

StartOption DisableEmitSpanLog();
StartOption EnableEmitSpanLog();
StartOption EnableEmitSpanMetrics();
StartOption DisableEmitSpanMetrics();
StartOption EnableEmitRemoteAddr();

// An event attached to a span (an error log, for instance).
class Event {
 public:
  explicit Event(std::string name) : name_(std::move(name)) {}
  virtual ~Event() = default;
  Event& SetContent(std::string content) {
    content_ = std::move(content);
    return *this;
  }
  Event& SetEmitLog(bool emit) {
    emitLog_ = emit;
    return *this;
  }
  const std::string& Name() const { return name_; }
  const std::string& Content() const { return content_; }
  bool EmitLog() const { return emitLog_; }

 private:
  std::string name_;
  std::string content_;
  bool emitLog_ = true;
};

class Span {
 public:
  virtual ~Span() = default;
  virtual bool IsSampled() const = 0;
  // Marks the span for post-tracing (kept although it was not sampled).
  virtual void SetPostTrace(const SpanContext& parent) = 0;
  virtual void SetTag(std::string_view name, std::string_view value) = 0;
  // A numeric tag; tracers without typed tags keep its decimal text.
  virtual void SetIntTag(std::string_view name, int64_t value) { SetTag(name, std::to_string(value)); }
  virtual void AddEvents(const std::vector<std::shared_ptr<Event>>& /*events*/) {}
  virtual void Finish() = 0;
};

// Records the outcome of calls on spans of the tracer that owns it.
class SpanHandler {
 public:
  virtual ~SpanHandler() = default;
  virtual void SetIsError(Span&, bool) {}
  virtual void SetStatusCode(Span&, int32_t) {}
  virtual void SetBusinessStatusCode(Span&, int32_t) {}
  virtual void SetSendSize(Span&, int64_t) {}
  virtual void SetRecvSize(Span&, int64_t) {}
  virtual void SetServiceType(Span&, std::string_view) {}
  virtual void SetComponent(Span&, std::string_view) {}
  virtual void SetToMethod(Span&, std::string_view) {}
  virtual void SetToCluster(Span&, std::string_view) {}
  virtual void SetToDc(Span&, std::string_view) {}
  virtual void SetToAddr(Span&, std::string_view) {}
};

class Tracer {
 public:
  virtual ~Tracer() = default;
  virtual std::shared_ptr<Span> StartClientSpan(std::string_view operation, const StartSettings& settings) = 0;
  virtual SpanHandler& Handler() = 0;
  // Whether a component's thrift-style call metrics are on; tracers without
  // that control answer true.
  virtual bool EnableThriftStyleMetrics(std::string_view /*component*/) { return true; }
  // The extra tag names put on the metrics of spans, by span kind.
  virtual void SetSpanMetricTags(const std::map<std::string, std::vector<std::string>>& /*byKind*/) {}
  virtual std::shared_ptr<Event> NewErrorLogEvent(std::string_view name) {
    return std::make_shared<Event>(std::string(name));
  }
};

// The process-wide tracer (the no-op tracer, which starts no spans, until one
// is set). Setting null restores the no-op tracer.
std::shared_ptr<Tracer> GlobalTracer();
void SetGlobalTracer(std::shared_ptr<Tracer> tracer);

struct ClientSpan {
  std::shared_ptr<Span> span;  // null when the tracer starts none
  convoy::Context ctx;         // the caller's context carrying the span
};
ClientSpan StartClientSpan(const convoy::Context& ctx, std::string_view operation,
                           const std::vector<StartOption>& opts = {});
// The span carried by a context, null when none.
std::shared_ptr<Span> SpanFromContext(const convoy::Context& ctx);

// The kind of span a context carries: 0 none, 2 a span of this tracing API,
// 1 a span of any other tracer of the generic tracing interface.
int TraceTypeFromContext(const convoy::Context& ctx);
// Asks the process-wide tracer.
bool EnableThriftStyleMetrics(std::string_view component);
// Adds tag names to the process-wide map of span metric tags of a span kind
// ("client", "server") and hands the whole map to the process-wide tracer.
convoy::Error AppendSpanMetricTags(std::string_view kind, const std::vector<std::string>& names);
// An error-log event from the process-wide tracer's event factory.
std::shared_ptr<Event> NewErrorLogEvent(std::string_view name);

// Each hands the span to the process-wide tracer's handler.
void SetIsError(Span& span, bool isError);
void SetStatusCode(Span& span, int32_t code);
void SetBusinessStatusCode(Span& span, int32_t code);
void SetSendSize(Span& span, int64_t bytes);
void SetRecvSize(Span& span, int64_t bytes);
void SetServiceType(Span& span, std::string_view type);
void SetComponent(Span& span, std::string_view component);
void SetToMethod(Span& span, std::string_view method);
void SetToCluster(Span& span, std::string_view cluster);
void SetToDc(Span& span, std::string_view dc);
void SetToAddr(Span& span, std::string_view addr);

}  // namespace tracing
