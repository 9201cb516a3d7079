#include "lib/logging/logs/v2/compat_logger.h"

#include <cstdio>
#include <mutex>

#include "lib/logging/logs/v2/console_writer.h"

namespace logs::v2 {

void CompatLogger::write(int level, const convoy::Context* ctx, const logs::FormatLoc& f,
                         logs::ArgSpan args) {
  Log log = logger_->Start(level, {}, f.loc);
  if (!log) return;
  if (ctx != nullptr) log.With(*ctx);
  std::string msg;
  logs::AppendMessage(msg, f.text, args);
  log.Str(msg);
  log.emit(false);
}

void CompatLogger::Flush() {
  if (auto err = logger_->Flush(); err) {
    std::fprintf(stderr, "logs v2 client flush error: %s\n", err.Text().c_str());
  }
}

std::shared_ptr<CompatLogger> NewCompatLogger(std::vector<Option> opts) {
  return std::make_shared<CompatLogger>(NewLogger(std::move(opts)));
}

namespace {

struct Defaults {
  std::mutex mu;
  std::vector<Option> opts;
  std::shared_ptr<Logger> logger;
  std::shared_ptr<CompatLogger> compat;
  std::vector<std::shared_ptr<Logger>> retired;  // callers may still hold records of these
};

Defaults& defaults() {
  static Defaults* d = [] {
    auto* d = new Defaults();
    d->opts.push_back(SetWriter(LevelDebug, {NewConsoleWriter()}));
    d->logger = NewLogger(d->opts);
    d->compat = std::make_shared<CompatLogger>(d->logger);
    return d;
  }();
  return *d;
}

}  // namespace

void SetDefaultLogger(std::vector<Option> opts) {
  Defaults& d = defaults();
  std::lock_guard lk(d.mu);
  for (auto& o : opts) d.opts.push_back(std::move(o));
  d.retired.push_back(d.logger);
  d.logger = NewLogger(d.opts);
  d.compat = std::make_shared<CompatLogger>(d.logger);
}

std::shared_ptr<CompatLogger> DefaultCompatLogger() {
  Defaults& d = defaults();
  std::lock_guard lk(d.mu);
  return d.compat;
}

std::shared_ptr<Logger> DefaultLogger() {
  Defaults& d = defaults();
  std::lock_guard lk(d.mu);
  return d.logger;
}

Log Debug(std::vector<KV> kvs, std::source_location loc) {
  return DefaultLogger()->Start(LevelDebug, std::move(kvs), loc);
}
Log Info(std::vector<KV> kvs, std::source_location loc) {
  return DefaultLogger()->Start(LevelInfo, std::move(kvs), loc);
}
Log Warn(std::vector<KV> kvs, std::source_location loc) {
  return DefaultLogger()->Start(LevelWarn, std::move(kvs), loc);
}
Log Error(std::vector<KV> kvs, std::source_location loc) {
  return DefaultLogger()->Start(LevelError, std::move(kvs), loc);
}

}  // namespace logs::v2
