// The hooked back end of the logging facade (`LoggerProvider` 1): records go
// through the small structured logger with text or JSON lines, each named
// after its caller, and the trace hook joins them to request tracing. Every
// process builds one at start for the logger that writes before `Init`.
//
//   logging::hooked::RegisterBackends();   // first thing in main
//   auto l = logging::NewLogger({.Prefixs = {"svc"}, .LoggerProvider = logging::LoggerHookedProvider});
//   (*l)->Info("up");   // time=... level=info msg="[svc] - up" file="main.cpp:12" function=main
#pragma once

#include <atomic>
#include <memory>

#include "lib/logging/hooked/entry.h"
#include "lib/logging/hooked/trace_hook.h"
#include "lib/logging/logger.h"
#include "lib/logging/logs/rotating_file.h"

namespace logging::hooked {

// Facade level to the structured logger's level.
HookLevel toHookedLevel(Level level);

// Standard output (a terminal or not).
class StdoutWriter final : public Writer {
 public:
  void Write(std::string_view line, convoy::TimePoint t) override;
  bool IsTerminal() const override;
};

// The time-rotating file: `Path`.%Y%m%d%H%M, a link at `Path`, 100 000 000
// bytes at most per file, hourly or daily ("DayDur"), `KeepFiles` kept;
// optionally each record also to standard output.
class RotatingWriter final : public Writer {
 public:
  static constexpr uint64_t kMaxFileSize = 100000000;
  // The directory (made with mode 0700 when missing; its error as it is) and
  // the first file (its error after `failText`).
  static convoy::Result<std::shared_ptr<RotatingWriter>> Open(const Ops& ops, bool alsoStdout,
                                                              std::string_view failText);
  void Write(std::string_view line, convoy::TimePoint t) override;
  const logs::RotatingFile& File() const { return file_; }

  RotatingWriter(const Ops& ops, bool alsoStdout);

 private:
  logs::RotatingFile file_;
  bool alsoStdout_;
  StdoutWriter stdout_;
};

// Names each record after its caller, puts the prefix before the message and
// hands the record to the text or JSON formatter.
class hookedFormatter final : public Formatter {
 public:
  hookedFormatter(std::unique_ptr<Formatter> child, std::string prefix, bool package)
      : ChildFormatter(std::move(child)), Prefix(std::move(prefix)), Package(package) {}
  void Format(Entry& e, std::string& out) override;

  std::unique_ptr<Formatter> ChildFormatter;
  std::string Prefix;
  bool Package;
  bool File = true;
};

class LoggerHooked final : public Logger, public std::enable_shared_from_this<LoggerHooked> {
 public:
  LoggerHooked(std::shared_ptr<Writer> output, Ops ops);

  std::shared_ptr<HookLogger> GetHookedLogger() const { return logger_; }

  bool Enabled(Level level) const override;
  void LogArgs(Level level, const FormatLoc& f, ArgSpan args) override;

  std::shared_ptr<Logger> Clone() override;
  void Flush() override {}
  void IncrCallDepth(uint32_t n) override { callDepthOffset_.fetch_add(n); }
  void SetLevel(Level level) override { logger_->SetLevel(toHookedLevel(level)); }
  void SetTraceOps(const TraceOps& ops) override;
  // Joins request tracing: the provider from the trace options and one trace
  // hook (a second call replaces it).
  void StartLogger() override;
  void Stop() override {}

  std::shared_ptr<DynLogger> WithDynFields(FieldGetter getter) override;
  std::shared_ptr<StdLogger> WithFields(Fields fields) override;
  std::shared_ptr<StdLogger> WithTraces(const convoy::Context& ctx) override;

  const Ops& GetOps() const { return ops_; }
  uint32_t CallDepthOffset() const { return callDepthOffset_.load(); }

 private:
  std::shared_ptr<StdLogger> entry(Fields fields, std::optional<convoy::Context> ctx);

  Ops ops_;
  std::shared_ptr<HookLogger> logger_;
  std::shared_ptr<Writer> output_;
  std::shared_ptr<StdLogger> base_;
  std::atomic<uint32_t> callDepthOffset_{0};
};

// Output choice from the options, then the logger.
convoy::Result<std::shared_ptr<LoggerHooked>> initHooked(const Ops& ops);
std::shared_ptr<LoggerHooked> newHookedLogger(std::shared_ptr<Writer> output, const Ops& ops);

// Registers the structured back ends and the trace-hook defaulter with the
// facade; programs call it before anything logs.
void RegisterBackends();

}  // namespace logging::hooked
