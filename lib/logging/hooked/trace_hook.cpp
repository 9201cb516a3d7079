#include "lib/logging/hooked/trace_hook.h"

#include <any>

#include "lib/platform/otel/trace.h"
#include "lib/tracing/telemetry/telemetry.h"

namespace logging {

void TraceHookConfig::AddEnableLevel(hooked::HookLevel level) {
  for (auto l : EnableLevels) {
    if (hooked::HookLevelText(l) == hooked::HookLevelText(level)) return;
  }
  EnableLevels.push_back(level);
}

namespace hooked {

HookLevel FormatHookLevel(Level level) {
  switch (level) {
    case LevelTrace: return TraceLevel;
    case LevelDebug: return DebugLevel;
    case LevelInfo: return InfoLevel;
    case LevelNotice:
    case LevelWarn:
    case LevelFatal: return WarnLevel;
    case LevelError:
    default: return ErrorLevel;
  }
}

std::string OtelSeverityText(HookLevel level) {
  if (level == WarnLevel) return "WARN";
  std::string s(HookLevelText(level));
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void setDefaultTraceHookConfig(Ops& ops) {
  auto cfg = std::make_shared<TraceHookConfig>();
  cfg->RecordStackTraceInSpan = true;
  if (!ops.TraceConfig.EnableTraceLogLevels.empty()) {
    for (Level l : ops.TraceConfig.EnableTraceLogLevels) cfg->AddEnableLevel(FormatHookLevel(l));
  } else {
    cfg->EnableLevels = {PanicLevel, FatalLevel, ErrorLevel, InfoLevel, WarnLevel, DebugLevel, TraceLevel};
  }
  cfg->ErrorSpanLevel = ops.TraceConfig.ErrorTraceLogToSpanLevel > 0
                            ? FormatHookLevel(ops.TraceConfig.ErrorTraceLogToSpanLevel)
                            : ErrorLevel;
  ops.traceHookConfig = std::move(cfg);
}

std::vector<HookLevel> TraceHook::Levels() const {
  if (!cfg_) return {};
  return cfg_->EnableLevels;
}

namespace {
constexpr const char* kRequestKeys[] = {"account_id", "user_id",    "hostname",
                                        "cluster",    "request_id", "sub_request_id"};

// A request value as a field; text values stay text, anything else is kept as
// the context's own text of it.
std::optional<FieldValue> requestValue(const convoy::Context& ctx, const char* key) {
  const std::any* v = ctx.Value(key);
  if (v == nullptr || !v->has_value()) return std::nullopt;
  if (auto* s = std::any_cast<std::string>(v)) return FieldValue(*s);
  if (auto* i = std::any_cast<int64_t>(v)) return FieldValue(*i);
  if (auto* i = std::any_cast<int>(v)) return FieldValue(*i);
  if (auto* c = std::any_cast<const char*>(v)) return FieldValue(std::string(*c));
  return FieldValue(ctx.StringValue(key));
}
}  // namespace

convoy::Error TraceHook::Fire(Entry& e) {
  if (auto it = e.Data.find("inner_context"); it != e.Data.end()) {
    // Anything else under that key is an ordinary field and stays.
    if (auto* ctx = it->second.As<convoy::Context>()) {
      e.Context = *ctx;
      e.Data.erase(it);
    }
  }
  if (!e.Context) return {};
  const convoy::Context& ctx = *e.Context;
  for (const char* key : kRequestKeys) {
    if (auto v = requestValue(ctx, key)) e.Data[key] = *v;
  }
  auto span = otel::SpanFromContext(ctx);
  if (!span || !span->IsRecording()) return {};
  otel::SpanContext sc = span->GetSpanContext();
  e.Data["trace_id"] = sc.traceId.String();
  e.Data["span_id"] = sc.spanId.String();
  char flags[3];
  std::snprintf(flags, sizeof flags, "%02x", sc.flags);
  e.Data["trace_flags"] = std::string(flags);
  span->AddEvent("log", {otel::String("otel.log.message", e.Message),
                         otel::String("otel.log.severity.text", OtelSeverityText(e.Level))});
  HookLevel errLevel = cfg_ ? cfg_->ErrorSpanLevel : ErrorLevel;
  if (e.Level <= errLevel) {
    span->SetStatus(otel::StatusCode::Error, e.Message);
    std::vector<otel::KeyValue> attrs;
    if (cfg_ && cfg_->RecordStackTraceInSpan) {
      attrs.push_back(otel::String("exception.stacktrace", convoy::CaptureStack(1)));
    }
    span->RecordError(convoy::Error::New(e.Message), std::move(attrs));
  }
  return {};
}

std::shared_ptr<TraceHook> NewTraceHook(std::shared_ptr<const TraceHookConfig> cfg) {
  return std::make_shared<TraceHook>(std::move(cfg));
}

std::shared_ptr<otel::Sampler> getSampler(const TraceOps& ops) {
  if (!ops.WhiteList.empty()) return tracing::telemetry::NewWhiteListSampler(ops.WhiteList);
  return GetSamplerByStrategy(ops);
}

std::shared_ptr<otel::Sampler> GetSamplerByStrategy(const TraceOps& ops) {
  if (ops.TraceStrategy == AlwaysEnable) return otel::AlwaysOn();
  if (ops.TraceStrategy == AlwaysDisable) return otel::AlwaysOff();
  if (ops.TraceStrategy == EnableWithParent) return otel::ParentBased(otel::AlwaysOn());
  return otel::ParentBased(otel::AlwaysOff());
}

}  // namespace hooked
}  // namespace logging
