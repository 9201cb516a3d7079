// The second-generation leveled logger: a record is built by chaining steps
// and written to the writers when emitted.
//
//   logs::v2::Logger logger({logs::v2::SetWriter(logs::v2::LevelInfo, {fileWriter})});
//   logger.Info().With(ctx).Str("bot ", name, " started").Emit();
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "lib/logging/logs/context_values.h"
#include "lib/logging/logs/record.h"
#include "lib/logging/logs/v2/writer.h"
#include "lib/platform/clock.h"
#include "lib/platform/context.h"

namespace logs::v2 {

enum : int {
  LevelTrace = 0,
  LevelDebug = 1,
  LevelInfo = 2,
  LevelNotice = 3,
  LevelWarn = 4,
  LevelError = 5,
  LevelFatal = 6,
};

struct LevelWriter {
  int level;
  std::shared_ptr<Writer> writer;
};

struct Options {
  std::vector<LevelWriter> writers;
  int callDepth = 0;
  convoy::Clock* clock = nullptr;
};
using Option = std::function<void(Options&)>;

// Replaces the writers; each receives the records at or above `level`.
Option SetWriter(int level, std::vector<std::shared_ptr<Writer>> writers);
// Kept for callers that set it; a record's location is its call site.
Option SetCallDepth(int n);
// The clock that dates records (tests).
Option SetClock(convoy::Clock& clock);

class Logger;

// A record under construction. An empty one (the logger was closed or the
// level is filtered) ignores every step.
class Log {
 public:
  Log() = default;
  explicit operator bool() const { return state_ != nullptr; }

  // Takes the context's log id, span and key/value pairs.
  Log& With(const convoy::Context& ctx);
  // Kept for callers that set it; the location stays the call site.
  Log& CallDepth(int n);
  // Appends texts to the body.
  template <typename... T>
  Log& Str(const T&... texts) {
    if (state_) (appendBody(std::string_view(texts)), ...);
    return *this;
  }
  // Renders and writes the record; at Fatal flushes and ends the process (status 1).
  void Emit() { emit(true); }

 private:
  friend class Logger;
  friend class CompatLogger;
  struct State;
  void appendBody(std::string_view s);
  void emit(bool exitOnFatal);

  std::shared_ptr<State> state_;
};

class Logger {
 public:
  explicit Logger(std::vector<Option> opts);
  explicit Logger(Options opts);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

#define LOGS_V2_LEVEL(Name, level)                                                   \
  Log Name(std::vector<KV> kvs = {},                                                 \
           std::source_location loc = std::source_location::current()) {             \
    return start(level, std::move(kvs), loc);                                        \
  }
  LOGS_V2_LEVEL(Trace, LevelTrace)
  LOGS_V2_LEVEL(Debug, LevelDebug)
  LOGS_V2_LEVEL(Info, LevelInfo)
  LOGS_V2_LEVEL(Notice, LevelNotice)
  LOGS_V2_LEVEL(Warn, LevelWarn)
  LOGS_V2_LEVEL(Error, LevelError)
  LOGS_V2_LEVEL(Fatal, LevelFatal)
#undef LOGS_V2_LEVEL

  // Whether some writer takes records of this level and the logger is open.
  bool Enabled(int level) const;
  // A record at `level` whose location is `loc` (for adapters that know their caller).
  Log Start(int level, std::vector<KV> kvs, const std::source_location& loc) {
    return start(level, std::move(kvs), loc);
  }

  convoy::Error Flush();
  convoy::Error Close();
  const Options& GetOptions() const { return opts_; }

 private:
  friend class Log;
  Log start(int level, std::vector<KV> kvs, const std::source_location& loc);
  void write(const Record& r);

  Options opts_;
  int minLevel_;
  LineHeader header_;
  std::atomic<bool> closed_{false};
};

std::shared_ptr<Logger> NewLogger(std::vector<Option> opts);

}  // namespace logs::v2
