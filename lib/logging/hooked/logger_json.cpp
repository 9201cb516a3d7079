#include "lib/logging/hooked/logger_json.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>

#include "lib/logging/hooked/logger_hooked.h"
#include "lib/logging/logger_orvt.h"
#include "lib/logging/logs/args.h"
#include "lib/logging/wrappers.h"
#include "lib/platform/otel/trace.h"

namespace logging::hooked {
namespace {

int64_t threadId() {
  thread_local int64_t id = static_cast<int64_t>(::syscall(SYS_gettid));
  return id;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

// "dir/file.cpp:12": the last directory and the file name.
std::string callerText(const std::source_location& loc) {
  std::string_view p = loc.file_name();
  auto last = p.rfind('/');
  if (last != std::string_view::npos && last > 0) {
    auto prev = p.rfind('/', last - 1);
    if (prev != std::string_view::npos) p = p.substr(prev + 1);
  }
  return std::string(p) + ":" + std::to_string(loc.line());
}

std::string functionName(std::string_view sig, bool package) {
  if (package) return std::string(sig);
  auto paren = sig.find('(');
  std::string_view head = sig.substr(0, paren);
  auto cut = head.rfind("::");
  if (cut != std::string_view::npos && cut > 0) head = head.substr(cut + 2);
  auto space = head.rfind(' ');
  if (space != std::string_view::npos) head = head.substr(space + 1);
  return std::string(head);
}

// ISO 8601 with milliseconds and the zone offset.
std::string iso8601(convoy::TimePoint t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  struct tm tm {};
  localtime_r(&secs, &tm);
  char buf[64];
  size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char rest[32];
  char zone[16];
  strftime(zone, sizeof zone, "%z", &tm);
  std::snprintf(rest, sizeof rest, ".%03d%s", static_cast<int>(((ms % 1000) + 1000) % 1000), zone);
  return std::string(buf, n) + rest;
}

nlohmann::ordered_json jsonValue(const FieldValue& v) {
  if (auto* i = v.As<int>()) return *i;
  if (auto* i64 = v.As<int64_t>()) return *i64;
  if (auto* u = v.As<uint32_t>()) return *u;
  if (auto* u64 = v.As<uint64_t>()) return *u64;
  if (auto* b = v.As<bool>()) return *b;
  if (auto* d = v.As<double>()) return *d;
  return v.Text();
}

}  // namespace

JsonLevel toJsonLevel(Level level) {
  switch (level) {
    case LevelTrace:
    case LevelDebug: return JsonDebug;
    case LevelInfo:
    case LevelNotice: return JsonInfo;
    case LevelWarn: return JsonWarn;
    case LevelError: return JsonError;
    case LevelFatal: return JsonFatal;
    case LevelPanic: return JsonPanic;
    default: return JsonDebug;
  }
}

std::string_view JsonLevelText(JsonLevel l) {
  switch (l) {
    case JsonDebug: return "debug";
    case JsonInfo: return "info";
    case JsonWarn: return "warn";
    case JsonError: return "error";
    case JsonDPanic: return "dpanic";
    case JsonPanic: return "panic";
    case JsonFatal: return "fatal";
  }
  return "unknown";
}

void jsonOutput::Write(std::string_view line, convoy::TimePoint t) {
  std::lock_guard lk(mu);
  for (auto& w : writers) w->Write(line, t);
}

void positionEncoder::Encode(JsonLevel l, convoy::TimePoint t, std::source_location caller, const std::string& msg,
                             const Fields& fields, std::string& out) const {
  // Locations come with each record's call site; the offset is kept for
  // adapters that count their own frames.
  (void)getCallDepthOffset_;
  nlohmann::ordered_json j;
  j["level"] = std::string(JsonLevelText(l));
  j["ts"] = iso8601(t);
  j["caller"] = callerText(caller);
  if (withFunc_) j["func"] = functionName(caller.function_name(), ops_->Package);
  j["msg"] = ops_->Prefixs.empty() ? msg : "[" + join(ops_->Prefixs, "|") + "] " + msg;
  for (auto& [k, v] : fields) j[k] = jsonValue(v);
  if (logging::ShowThreadId()) j["gid"] = threadId();
  out += j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += '\n';
}

// The printf-style entry of a logger with its fields; Tracef writes at debug.
class jsonEntry final : public FormatLogger {
 public:
  jsonEntry(std::shared_ptr<positionEncoder> enc, std::shared_ptr<jsonOutput> out, std::shared_ptr<dynLevel> lvl,
            Fields fields, convoy::Clock* clock)
      : enc_(std::move(enc)), out_(std::move(out)), lvl_(std::move(lvl)), fields_(std::move(fields)),
        clock_(clock != nullptr ? clock : &convoy::RealClock()) {}

  void Debugf(const FormatLoc& f, ArgSpan a) override { log(JsonDebug, f, a); }
  void Tracef(const FormatLoc& f, ArgSpan a) override { log(JsonDebug, f, a); }
  void Infof(const FormatLoc& f, ArgSpan a) override { log(JsonInfo, f, a); }
  void Warnf(const FormatLoc& f, ArgSpan a) override { log(JsonWarn, f, a); }
  void Errorf(const FormatLoc& f, ArgSpan a) override { log(JsonError, f, a); }
  void Fatalf(const FormatLoc& f, ArgSpan a) override {
    log(JsonFatal, f, a);
    std::fflush(stdout);
    std::_Exit(1);
  }
  bool Enabled(Level level) const override { return level >= LevelFatal || lvl_->Enabled(toJsonLevel(level)); }

 private:
  void log(JsonLevel l, const FormatLoc& f, ArgSpan a) {
    if (!lvl_->Enabled(l)) return;
    std::string msg;
    logs::AppendMessage(msg, f.text, a);
    std::string line;
    convoy::TimePoint now = clock_->Now();
    enc_->Encode(l, now, f.loc, msg, fields_, line);
    out_->Write(line, now);
  }

  std::shared_ptr<positionEncoder> enc_;
  std::shared_ptr<jsonOutput> out_;
  std::shared_ptr<dynLevel> lvl_;
  Fields fields_;
  convoy::Clock* clock_;
};

LoggerJson::LoggerJson(std::shared_ptr<positionEncoder> enc, std::shared_ptr<jsonOutput> out,
                       std::shared_ptr<Ops> ops, JsonLevel level)
    : enc_(std::move(enc)), out_(std::move(out)), ops_(std::move(ops)), lvl_(std::make_shared<dynLevel>(level)) {
  base_ = WithFields({});
}

bool LoggerJson::Enabled(Level level) const { return level >= LevelFatal || lvl_->Enabled(toJsonLevel(level)); }

void LoggerJson::LogArgs(Level level, const FormatLoc& f, ArgSpan args) { base_->LogArgs(level, f, args); }

void LoggerJson::SetLevel(Level level) {
  lvl_->lvl.store(toJsonLevel(level), std::memory_order_relaxed);
  ops_->LogLevel = level;
}

void LoggerJson::SetTraceOps(const TraceOps& t) {
  ops_->TraceConfig.EnableTracing = t.EnableTracing;
  ops_->TraceConfig.ExportEndpoint = t.ExportEndpoint;
  ops_->TraceConfig.ExportAK = t.ExportAK;
  ops_->TraceConfig.ExportSK = t.ExportSK;
}

std::shared_ptr<Logger> LoggerJson::Clone() {
  auto ops = std::make_shared<Ops>(*ops_);
  auto enc = std::make_shared<positionEncoder>(ops, nullptr, false);
  auto c = std::make_shared<LoggerJson>(enc, out_, ops, static_cast<JsonLevel>(lvl_->lvl.load()));
  c->callDepthOffset_.store(callDepthOffset_.load());
  std::weak_ptr<LoggerJson> weak = c;
  enc->SetCallDepthOffset([weak] {
    auto l = weak.lock();
    return l ? l->getCallDepthOffset() : 0u;
  });
  return c;
}

std::shared_ptr<StdLogger> LoggerJson::WithFields(Fields fields) {
  return std::make_shared<WrapperLogger>(
      std::make_shared<jsonEntry>(enc_, out_, lvl_, std::move(fields), ops_->Clock));
}

std::shared_ptr<DynLogger> LoggerJson::WithDynFields(FieldGetter getter) {
  auto self = shared_from_this();
  return DynWrapperLogger::First(
      std::move(getter), [self](Fields f) { return self->WithFields(std::move(f)); },
      [self](Level l) { return self->Enabled(l); });
}

std::shared_ptr<StdLogger> LoggerJson::WithTraces(const convoy::Context& ctx) {
  otel::SpanContext sc = otel::SpanContextFromContext(ctx);
  char flags[3];
  std::snprintf(flags, sizeof flags, "%02x", sc.flags);
  return WithFields({{"trace_id", sc.traceId.String()}, {"span_id", sc.spanId.String()},
                     {"trace_flags", std::string(flags)}});
}

convoy::Result<std::shared_ptr<LoggerJson>> initJson(const Ops& opsIn) {
  auto ops = std::make_shared<Ops>(opsIn);
  auto out = std::make_shared<jsonOutput>();
  if (ops->Provider == StorageFile || ops->Provider == StorageFileAndConsole) {
    if (ops->Path.empty()) return std::unexpected(convoy::Error::New("empty log path"));
    if (ops->Provider == StorageFileAndConsole) out->writers.push_back(std::make_shared<StdoutWriter>());
    CONVOY_ASSIGN_OR_RETURN(auto file, RotatingWriter::Open(*ops, false, "create jsonlog file failed, err: "));
    out->writers.push_back(std::move(file));
  } else if (ops->Provider == StorageConsole) {
    out->writers.push_back(std::make_shared<StdoutWriter>());
  }
  auto enc = std::make_shared<positionEncoder>(ops, nullptr, true);
  auto l = std::make_shared<LoggerJson>(enc, out, ops, toJsonLevel(ops->LogLevel));
  std::weak_ptr<LoggerJson> weak = l;
  enc->SetCallDepthOffset([weak] {
    auto s = weak.lock();
    return s ? s->getCallDepthOffset() : 0u;
  });
  return l;
}

}  // namespace logging::hooked
