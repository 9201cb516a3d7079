#include "lib/logging/logs/v2/logger.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "lib/logging/logs/args.h"
#include "lib/logging/logs/environment.h"
#include "lib/logging/logs/span_context.h"

namespace logs::v2 {

struct Log::State {
  Logger* logger;
  Record record;
};

Option SetWriter(int level, std::vector<std::shared_ptr<Writer>> writers) {
  return [level, writers = std::move(writers)](Options& o) {
    o.writers.clear();
    for (const auto& w : writers) {
      if (w) o.writers.push_back({level, w});
    }
  };
}

Option SetCallDepth(int n) {
  return [n](Options& o) { o.callDepth = n; };
}

Option SetClock(convoy::Clock& clock) {
  return [&clock](Options& o) { o.clock = &clock; };
}

namespace {
Options build(std::vector<Option> opts) {
  Options o;
  for (auto& opt : opts) {
    if (opt) opt(o);
  }
  return o;
}
}  // namespace

Logger::Logger(std::vector<Option> opts) : Logger(build(std::move(opts))) {}

Logger::Logger(Options opts) : opts_(std::move(opts)) {
  if (opts_.clock == nullptr) opts_.clock = &convoy::RealClock();
  minLevel_ = INT_MAX;
  for (const auto& w : opts_.writers) minLevel_ = std::min(minLevel_, w.level);
  auto env = GetEnvironment();
  header_.version = "v2(7)";
  header_.host = env->HostIP();
  header_.moniker = env->Moniker();
  header_.cluster = env->Cluster();
  header_.stage = env->Stage();
}

Logger::~Logger() = default;

std::shared_ptr<Logger> NewLogger(std::vector<Option> opts) {
  return std::make_shared<Logger>(std::move(opts));
}

bool Logger::Enabled(int level) const {
  return !closed_.load(std::memory_order_acquire) && level >= minLevel_;
}

Log Logger::start(int level, std::vector<KV> kvs, const std::source_location& loc) {
  Log log;
  if (!Enabled(level)) return log;
  log.state_ = std::make_shared<Log::State>();
  log.state_->logger = this;
  Record& r = log.state_->record;
  r.level = level;
  r.time = opts_.clock->Now();
  AppendLocation(r.location, loc);
  r.logId.assign(1, '-');  // assigning the literal "-" trips a false -Wrestrict in g++ 12
  r.kvs = std::move(kvs);
  return log;
}

void Logger::write(const Record& r) {
  if (closed_.load(std::memory_order_acquire)) return;
  thread_local std::string line;
  RenderLine(r, header_, line);
  for (const auto& w : opts_.writers) {
    if (r.level >= w.level) w.writer->Write(r, line);
  }
}

convoy::Error Logger::Flush() {
  convoy::Error first;
  for (const auto& w : opts_.writers) {
    if (auto err = w.writer->Flush(); err && !first) first = err;
  }
  return first;
}

convoy::Error Logger::Close() {
  if (closed_.exchange(true)) return {};
  convoy::Error first;
  for (const auto& w : opts_.writers) {
    if (auto err = w.writer->Close(); err && !first) first = err;
  }
  return first;
}

Log& Log::With(const convoy::Context& ctx) {
  if (!state_) return *this;
  Record& r = state_->record;
  std::string id = ctx.StringValue(kLogIDKey);
  r.logId = id.empty() ? "-" : id;
  r.spanId = SpanFromContext(ctx).spanId.Value();
  for (auto& kv : CtxGetKVs(ctx)) r.kvs.push_back(std::move(kv));
  if (const std::string* loc = ctx.Value(LocationCtxKey)) r.location = *loc;
  return *this;
}

Log& Log::CallDepth(int) { return *this; }

void Log::appendBody(std::string_view s) { state_->record.message.append(s); }

void Log::emit(bool exitOnFatal) {
  if (!state_) return;
  auto state = std::move(state_);
  state->logger->write(state->record);
  if (exitOnFatal && state->record.level >= LevelFatal) {
    state->logger->Flush();
    std::_Exit(1);
  }
}

}  // namespace logs::v2
