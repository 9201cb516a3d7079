#include "lib/logging/hooked/logger_hooked.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lib/logging/hooked/logger_json.h"
#include "lib/logging/log.h"
#include "lib/logging/logger_orvt.h"
#include "lib/logging/logs/args.h"
#include "lib/logging/wrappers.h"
#include "lib/tracing/telemetry/telemetry.h"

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

std::string baseName(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The bare function name of a signature ("ns::Cls::run(int)" -> "run").
std::string shortFunction(std::string_view sig) {
  auto paren = sig.find('(');
  std::string_view head = sig.substr(0, paren);
  auto cut = head.rfind("::");
  if (cut != std::string_view::npos) head = head.substr(cut + 2);
  auto space = head.rfind(' ');
  if (space != std::string_view::npos) head = head.substr(space + 1);
  return std::string(head);
}

// mkdir -p; directories need their search bit to hold the log file.
convoy::Error makeLogDir(const std::string& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return convoy::Error::New("mkdir " + dir + ": " + std::strerror(ENOTDIR));
  }
  if (errno != ENOENT) return convoy::Error::New("stat " + dir + ": " + std::strerror(errno));
  auto slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    CONVOY_TRY(makeLogDir(dir.substr(0, slash)));
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return convoy::Error::New("mkdir " + dir + ": " + std::strerror(errno));
  }
  return {};
}

// The platform entry a facade record goes through: the logger, fixed fields
// and the request context.
class HookedEntry final : public FormatLogger {
 public:
  HookedEntry(std::shared_ptr<HookLogger> l, Fields fields, std::optional<convoy::Context> ctx)
      : l_(std::move(l)), fields_(std::move(fields)), ctx_(std::move(ctx)) {}

  void Debugf(const FormatLoc& f, ArgSpan a) override { log(DebugLevel, f, a); }
  void Errorf(const FormatLoc& f, ArgSpan a) override { log(ErrorLevel, f, a); }
  void Infof(const FormatLoc& f, ArgSpan a) override { log(InfoLevel, f, a); }
  void Tracef(const FormatLoc& f, ArgSpan a) override { log(TraceLevel, f, a); }
  void Warnf(const FormatLoc& f, ArgSpan a) override { log(WarnLevel, f, a); }
  // Ends the process with status 1 whether or not the record was written.
  void Fatalf(const FormatLoc& f, ArgSpan a) override {
    log(FatalLevel, f, a);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }
  bool Enabled(Level level) const override {
    // Fatal always reaches Fatalf, which ends the process.
    return level >= LevelFatal || l_->Enabled(toHookedLevel(level));
  }

 private:
  void log(HookLevel hl, const FormatLoc& f, ArgSpan a) {
    if (!l_->Enabled(hl)) return;
    std::string msg;
    logs::AppendMessage(msg, f.text, a);
    l_->Log(hl, fields_, ctx_, std::move(msg), f.loc);
  }

  std::shared_ptr<HookLogger> l_;
  Fields fields_;
  std::optional<convoy::Context> ctx_;
};

}  // namespace

HookLevel toHookedLevel(Level level) {
  switch (level) {
    case LevelTrace: return TraceLevel;
    case LevelDebug: return DebugLevel;
    case LevelInfo:
    case LevelNotice: return InfoLevel;
    case LevelWarn: return WarnLevel;
    case LevelError: return ErrorLevel;
    case LevelFatal: return FatalLevel;
    case LevelPanic: return PanicLevel;
    default: return DebugLevel;
  }
}

void StdoutWriter::Write(std::string_view line, convoy::TimePoint) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

bool StdoutWriter::IsTerminal() const { return ::isatty(STDOUT_FILENO) == 1; }

RotatingWriter::RotatingWriter(const Ops& ops, bool alsoStdout)
    : file_(ops.Path, ops.FilePerDuration == DayDur ? logs::Segmentation::Day : logs::Segmentation::Hour,
            ops.KeepFiles),
      alsoStdout_(alsoStdout) {
  file_.SetNamePattern("%Y%m%d%H%M");
  file_.SetMaxSize(kMaxFileSize);
  file_.SetDirMode(0700);
}

convoy::Result<std::shared_ptr<RotatingWriter>> RotatingWriter::Open(const Ops& ops, bool alsoStdout,
                                                                      std::string_view failText) {
  auto slash = ops.Path.rfind('/');
  if (slash != std::string::npos && slash > 0) CONVOY_TRY(makeLogDir(ops.Path.substr(0, slash)));
  auto w = std::make_shared<RotatingWriter>(ops, alsoStdout);
  convoy::Clock& clock = ops.Clock != nullptr ? *ops.Clock : convoy::RealClock();
  if (auto err = w->file_.Open(clock.Now()); err) {
    return std::unexpected(convoy::Error::New(std::string(failText) + err.Text()));
  }
  return w;
}

void RotatingWriter::Write(std::string_view line, convoy::TimePoint t) {
  // Write errors stay with the writer; the caller of a level call never sees them.
  if (!file_.Write(line, t)) file_.Flush();
  if (alsoStdout_) stdout_.Write(line, t);
}

void hookedFormatter::Format(Entry& e, std::string& out) {
  Fields set;
  std::string_view fn = e.Caller.function_name();
  set["function"] = Package ? std::string(fn) : shortFunction(fn);
  if (File) set["file"] = baseName(e.Caller.file_name()) + ":" + std::to_string(e.Caller.line());
  if (logging::ShowThreadId()) set["gid"] = threadId();
  if (!Prefix.empty()) e.Message = Prefix + " - " + e.Message;
  for (auto& [k, v] : e.Data) set[k] = v;
  e.Data = std::move(set);
  ChildFormatter->Format(e, out);
}

LoggerHooked::LoggerHooked(std::shared_ptr<Writer> output, Ops ops)
    : ops_(std::move(ops)), output_(std::move(output)) {
  std::unique_ptr<Formatter> child;
  if (ops_.Format == OutputJson) {
    child = std::make_unique<JSONFormatter>(ops_.TimestampFormat);
  } else {
    child = std::make_unique<TextFormatter>(ops_.TimestampFormat, output_->IsTerminal());
  }
  auto fmt = std::make_unique<hookedFormatter>(std::move(child), "[" + join(ops_.Prefixs, "/") + "]",
                                               ops_.Package);
  logger_ = std::make_shared<HookLogger>(output_, std::move(fmt), toHookedLevel(ops_.LogLevel), ops_.Clock);
  base_ = entry({}, std::nullopt);
}

std::shared_ptr<StdLogger> LoggerHooked::entry(Fields fields, std::optional<convoy::Context> ctx) {
  return std::make_shared<WrapperLogger>(std::make_shared<HookedEntry>(logger_, std::move(fields), std::move(ctx)));
}

bool LoggerHooked::Enabled(Level level) const {
  return level >= LevelFatal || logger_->Enabled(toHookedLevel(level));
}

void LoggerHooked::LogArgs(Level level, const FormatLoc& f, ArgSpan args) { base_->LogArgs(level, f, args); }

std::shared_ptr<Logger> LoggerHooked::Clone() {
  auto c = newHookedLogger(output_, ops_);
  c->callDepthOffset_.store(callDepthOffset_.load());
  c->StartLogger();
  return c;
}

void LoggerHooked::SetTraceOps(const TraceOps& ops) {
  ops_.TraceConfig = ops;
  StartLogger();
}

void LoggerHooked::StartLogger() {
  const TraceOps& t = ops_.TraceConfig;
  auto env = tracing::telemetry::Environment("");
  std::string address = tracing::telemetry::Endpoint(env, t.ExportEndpoint);
  auto headers = tracing::telemetry::ExportAuth(env, t.ExportAK, t.ExportSK);
  // Plain writes: the logger is being set up, and the keys stay out of them.
  std::string line = std::string("conf trace enable is  ") + (t.EnableTracing ? "true" : "false") + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  tracing::telemetry::NewOpenTelemetryProvider({
      tracing::telemetry::WithEnableTracing(t.EnableTracing),
      tracing::telemetry::WithServiceName(join(ops_.Prefixs, "-")),
      tracing::telemetry::WithExportEndpoint(address),
      tracing::telemetry::WithHeaders(std::move(headers)),
      tracing::telemetry::WithInsecure(),
      tracing::telemetry::WithLocalTest(t.LocalTest),
      tracing::telemetry::WithSampler(getSampler(t)),
  });
  if (t.EnableTracing) {
    line = "trace endpoint is  " + address + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  if (!ops_.traceHookConfig) setDefaultTraceHookConfig(ops_);
  logger_->SetHook("trace", NewTraceHook(ops_.traceHookConfig));
}

std::shared_ptr<DynLogger> LoggerHooked::WithDynFields(FieldGetter getter) {
  auto self = shared_from_this();
  return DynWrapperLogger::First(
      std::move(getter), [self](Fields f) { return self->entry(std::move(f), std::nullopt); },
      [self](Level l) { return self->Enabled(l); });
}

std::shared_ptr<StdLogger> LoggerHooked::WithFields(Fields fields) { return entry(std::move(fields), std::nullopt); }

std::shared_ptr<StdLogger> LoggerHooked::WithTraces(const convoy::Context& ctx) { return entry({}, ctx); }

std::shared_ptr<LoggerHooked> newHookedLogger(std::shared_ptr<Writer> output, const Ops& ops) {
  return std::make_shared<LoggerHooked>(std::move(output), ops);
}

convoy::Result<std::shared_ptr<LoggerHooked>> initHooked(const Ops& ops) {
  std::shared_ptr<Writer> out;
  if (!ops.Path.empty() && (ops.Provider & StorageFile) != 0) {
    CONVOY_ASSIGN_OR_RETURN(out, RotatingWriter::Open(ops, (ops.Provider & StorageConsole) != 0,
                                                      "create hooklog file failed, err: "));
  } else {
    out = std::make_shared<StdoutWriter>();
  }
  return newHookedLogger(std::move(out), ops);
}

void RegisterBackends() {
  static std::once_flag once;
  std::call_once(once, [] {
    SetTraceHookConfigDefaulter(&setDefaultTraceHookConfig);
    RegisterBackend(LoggerHookedProvider, [](const Ops& ops) -> convoy::Result<std::shared_ptr<Logger>> {
      CONVOY_ASSIGN_OR_RETURN(auto l, initHooked(ops));
      return std::shared_ptr<Logger>(std::move(l));
    });
    RegisterBackend(LoggerJsonProvider, [](const Ops& ops) -> convoy::Result<std::shared_ptr<Logger>> {
      CONVOY_ASSIGN_OR_RETURN(auto l, initJson(ops));
      return std::shared_ptr<Logger>(std::move(l));
    });
  });
}

}  // namespace logging::hooked
