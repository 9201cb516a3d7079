#include "lib/logging/wrappers.h"

#include "lib/logging/logs/context_values.h"
#include "lib/logging/logs/span_context.h"

namespace logging {

std::string ContextFieldText(const convoy::Context& ctx) {
  std::string id = ctx.StringValue(logs::kLogIDKey);
  return id.empty() ? "context" : "context(" + id + ")";
}

void WrapperLogger::LogArgs(Level level, const FormatLoc& f, ArgSpan args) {
  switch (level) {
    case LevelTrace: target_->Tracef(f, args); break;
    case LevelDebug: target_->Debugf(f, args); break;
    case LevelInfo:
    case LevelNotice: target_->Infof(f, args); break;
    case LevelWarn: target_->Warnf(f, args); break;
    case LevelError: target_->Errorf(f, args); break;
    default: target_->Fatalf(f, args); break;
  }
}

DynWrapperLogger::DynWrapperLogger(std::optional<Fields> staticFields, Sink sink,
                                   EnabledFn enabled, FieldGetter getter,
                                   std::shared_ptr<const DynWrapperLogger> parent)
    : staticFields_(std::move(staticFields)),
      withFields_(std::move(sink)),
      enabled_(std::move(enabled)),
      getter_(std::move(getter)),
      parent_(std::move(parent)) {}

std::shared_ptr<DynWrapperLogger> DynWrapperLogger::First(FieldGetter getter, Sink sink,
                                                          EnabledFn enabled) {
  return std::make_shared<DynWrapperLogger>(std::nullopt, std::move(sink), std::move(enabled),
                                            std::move(getter), nullptr);
}

void DynWrapperLogger::collect(Fields& into, bool& any) const {
  if (parent_) parent_->collect(into, any);
  if (staticFields_) {
    for (const auto& [k, v] : *staticFields_) {
      into[k] = v;
      any = true;
    }
  }
  if (getter_) {
    for (auto& [k, v] : getter_()) {
      into[k] = std::move(v);
      any = true;
    }
  }
}

std::optional<Fields> DynWrapperLogger::EvalDynFields() const {
  Fields merged;
  bool any = false;
  collect(merged, any);
  if (!any) return std::nullopt;
  return merged;
}

std::shared_ptr<StdLogger> DynWrapperLogger::GetLogger() const {
  auto fields = EvalDynFields();
  return withFields_(fields ? std::move(*fields) : Fields{});
}

void DynWrapperLogger::LogArgs(Level level, const FormatLoc& f, ArgSpan args) {
  GetLogger()->LogArgs(level, f, args);
}

std::shared_ptr<DynLogger> DynWrapperLogger::WithDynFields(FieldGetter getter) {
  return std::make_shared<DynWrapperLogger>(std::nullopt, withFields_, enabled_, std::move(getter),
                                            shared_from_this());
}

std::shared_ptr<StdLogger> DynWrapperLogger::WithFields(Fields fields) {
  return std::make_shared<DynWrapperLogger>(std::move(fields), withFields_, enabled_, nullptr,
                                            shared_from_this());
}

std::shared_ptr<StdLogger> DynWrapperLogger::WithTraces(const convoy::Context& ctx) {
  return std::make_shared<DynWrapperLogger>(GetStaticFields(ctx), withFields_, enabled_, nullptr,
                                            shared_from_this());
}

Fields DynWrapperLogger::GetStaticFields(const convoy::Context& ctx) {
  Fields f;
  f["inner_context"] = ctx;
  logs::SpanContext span = logs::SpanFromContext(ctx);
  if (span.recording) {
    f["trace_id"] = span.traceId;
    f["span_id"] = span.spanId;
    f["trace_flags"] = span.flags;
  }
  return f;
}

}  // namespace logging
