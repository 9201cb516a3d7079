#include "lib/logging/logger_orvt.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "lib/logging/call_site.h"
#include "lib/logging/logs/console_provider.h"
#include "lib/logging/logs/file_provider.h"
#include "lib/logging/logs/span_context.h"
#include "lib/logging/wrappers.h"

namespace logging {
namespace {

std::atomic<bool> showThreadId{false};

int64_t threadId() {
  thread_local int64_t id = [] {
    long t = ::syscall(SYS_gettid);
    return t > 0 ? static_cast<int64_t>(t) : int64_t{-1};
  }();
  return id;
}

std::string joinPrefixes(const std::vector<std::string>& p) {
  std::string out;
  for (size_t i = 0; i < p.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(p[i]);
  }
  return out;
}

}  // namespace

std::string GetSegDuration(const FileDuration& d) {
  if (d == HourDur) return "Hour";
  if (d == DayDur) return "Day";
  return "No";
}

void SetShowThreadId(bool on) { showThreadId.store(on, std::memory_order_relaxed); }
bool ShowThreadId() { return showThreadId.load(std::memory_order_relaxed); }

LoggerOrvt::LoggerOrvt(std::vector<std::string> prefixs, std::shared_ptr<logs::Logger> logger,
                       Fields kvs, Ops ops, uint32_t callDepthOffset)
    : Prefixs_(std::move(prefixs)),
      Logger_(std::move(logger)),
      kvs_(std::move(kvs)),
      ops_(std::move(ops)),
      callDepthOffset_(callDepthOffset) {
  head_.push_back('[');
  head_.append(joinPrefixes(Prefixs_)).append("] msg=\"");
  for (const auto& [k, v] : kvs_) {
    if (!fieldsText_.empty()) fieldsText_.push_back(' ');
    fieldsText_.append(k).push_back('=');
    fieldsText_.append(v.Text());
  }
}

void LoggerOrvt::AppendMessage(std::string& out, const FormatLoc& f, ArgSpan args) const {
  // Prefixes, keys and the caller's text are copied as they stand; only the
  // caller's own arguments are formatted into the caller's format, so a
  // percent sign anywhere else is just a character.
  out.append(head_);
  logs::AppendMessage(out, f.text, args);
  out.append("\" ");
  bool tid = ShowThreadId();
  if (kvs_.empty() && !tid) return;
  out.push_back('[');
  out.append(fieldsText_);
  if (tid) {
    if (!fieldsText_.empty()) out.push_back(' ');
    out.append("gid=").append(std::to_string(threadId()));
  }
  out.push_back(']');
}

void LoggerOrvt::LogArgs(Level level, const FormatLoc& f, ArgSpan args) {
  if (!Logger_->Enabled(level)) return;
  auto render = [&](std::string& out) { AppendMessage(out, f, args); };
  if (ops_.Package) {
    std::string loc = LocationText(GetCurrentPosition(f), true);
    Logger_->Write(level, {loc, nullptr}, nullptr, render);
  } else {
    Logger_->Write(level, {{}, &f.loc}, nullptr, render);
  }
}

std::shared_ptr<LoggerOrvt> LoggerOrvt::derive(Fields kvs) const {
  return std::make_shared<LoggerOrvt>(Prefixs_, Logger_, std::move(kvs), ops_,
                                      callDepthOffset_.load());
}

std::shared_ptr<Logger> LoggerOrvt::Clone() { return derive(kvs_); }

void LoggerOrvt::SetTraceOps(const TraceOps& ops) {
  ops_.TraceConfig.EnableTracing = ops.EnableTracing;
  ops_.TraceConfig.ExportEndpoint = ops.ExportEndpoint;
  ops_.TraceConfig.ExportAK = ops.ExportAK;
  ops_.TraceConfig.ExportSK = ops.ExportSK;
}

std::shared_ptr<StdLogger> LoggerOrvt::WithFields(Fields fields) {
  Fields merged = kvs_;
  for (auto& [k, v] : fields) merged[k] = std::move(v);
  return derive(std::move(merged));
}

std::shared_ptr<StdLogger> LoggerOrvt::WithTraces(const convoy::Context& ctx) {
  logs::SpanContext span = logs::SpanFromContext(ctx);
  return WithFields({{"trace_id", span.traceId.String()},
                     {"span_id", span.spanId.String()},
                     {"trace_flags", span.flags.String()}});
}

std::shared_ptr<DynLogger> LoggerOrvt::WithDynFields(FieldGetter getter) {
  auto self = shared_from_this();
  return DynWrapperLogger::First(
      std::move(getter), [self](Fields f) { return self->WithFields(std::move(f)); },
      [self](Level l) { return self->Enabled(l); });
}

convoy::Result<std::shared_ptr<LoggerOrvt>> initLogOrvt(const Ops& ops) {
  auto leveled = logs::NewLogger(1024, ops.Clock);
  leveled->DisableCallDepth();
  leveled->SetLevel(ops.LogLevel);

  auto addFile = [&] {
    auto fp = logs::NewFileProvider(ops.Path, GetSegDuration(ops.FilePerDuration));
    fp->SetLevel(ops.LogLevel);
    fp->SetKeepFiles(ops.KeepFiles);
    if (ops.Clock != nullptr) fp->SetClock(*ops.Clock);
    if (auto err = leveled->AddProvider(fp); err) {
      std::fprintf(stderr, "add file provider err:%s\n", err.Text().c_str());
      std::exit(1);
    }
  };
  auto addConsole = [&] {
    auto cp = logs::NewConsoleProvider();
    cp->SetLevel(ops.LogLevel);
    if (auto err = leveled->AddProvider(cp); err) {
      std::fprintf(stderr, "add console err:%s\n", err.Text().c_str());
      std::exit(1);
    }
  };
  switch (ops.Provider) {
    case StorageFile: addFile(); break;
    case StorageConsole: addConsole(); break;
    case StorageFileAndConsole:
      addConsole();
      addFile();
      break;
    default:
      return convoy::Unexpected(convoy::Error::New("No such choices about log provider"));
  }
  return std::make_shared<LoggerOrvt>(ops.Prefixs, std::move(leveled), Fields{}, ops, 0);
}

}  // namespace logging
