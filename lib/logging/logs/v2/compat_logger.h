// The first generation's formatted call style over a second-generation
// logger, and the process-wide instances both styles log through.
//
//   logs::v2::SetDefaultLogger({logs::v2::SetWriter(logs::v2::LevelInfo, {w})});
//   logs::v2::DefaultCompatLogger()->CtxWarn(ctx, "retry %d", n);
//   logs::v2::Info().Str("started").Emit();
#pragma once

#include <memory>
#include <source_location>
#include <vector>

#include "lib/logging/logs/args.h"
#include "lib/logging/logs/v2/logger.h"

namespace logs::v2 {

class CompatLogger {
 public:
  explicit CompatLogger(std::shared_ptr<Logger> logger) : logger_(std::move(logger)) {}

#define LOGS_V2_COMPAT(Name, level)                                                     \
  template <typename... A>                                                              \
  void Name(logs::FormatLoc f, const A&... args) {                                      \
    logf(level, nullptr, f, args...);                                                   \
  }                                                                                     \
  template <typename... A>                                                              \
  void Ctx##Name(const convoy::Context& ctx, logs::FormatLoc f, const A&... args) {     \
    logf(level, &ctx, f, args...);                                                      \
  }
  LOGS_V2_COMPAT(Trace, LevelTrace)
  LOGS_V2_COMPAT(Debug, LevelDebug)
  LOGS_V2_COMPAT(Info, LevelInfo)
  LOGS_V2_COMPAT(Notice, LevelNotice)
  LOGS_V2_COMPAT(Warn, LevelWarn)
  LOGS_V2_COMPAT(Error, LevelError)
  // Fatal writes the record and returns, as in the first generation's style.
  LOGS_V2_COMPAT(Fatal, LevelFatal)
#undef LOGS_V2_COMPAT

  // Flushes the writers; a failure goes to standard error, not to the caller.
  void Flush();
  Logger& Underlying() const { return *logger_; }

 private:
  template <typename... A>
  void logf(int level, const convoy::Context* ctx, const logs::FormatLoc& f, const A&... args) {
    if (!logger_->Enabled(level)) return;
    const logs::Arg list[sizeof...(A) + 1] = {logs::MakeArg(args)...};
    write(level, ctx, f, logs::ArgSpan(list, sizeof...(A)));
  }
  void write(int level, const convoy::Context* ctx, const logs::FormatLoc& f, logs::ArgSpan args);

  std::shared_ptr<Logger> logger_;
};

std::shared_ptr<CompatLogger> NewCompatLogger(std::vector<Option> opts);

// Rebuilds the process-wide logger from its present options followed by
// these, and replaces the default CompatLogger with one over it.
void SetDefaultLogger(std::vector<Option> opts);
// The process-wide CompatLogger (replaced by SetDefaultLogger).
std::shared_ptr<CompatLogger> DefaultCompatLogger();
// The process-wide logger.
std::shared_ptr<Logger> DefaultLogger();

// Records on the process-wide logger.
Log Debug(std::vector<KV> kvs = {}, std::source_location loc = std::source_location::current());
Log Info(std::vector<KV> kvs = {}, std::source_location loc = std::source_location::current());
Log Warn(std::vector<KV> kvs = {}, std::source_location loc = std::source_location::current());
Log Error(std::vector<KV> kvs = {}, std::source_location loc = std::source_location::current());

}  // namespace logs::v2
