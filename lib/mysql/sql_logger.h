// The SQL logger of the ORM proxy: statement errors (and, at info level,
// every statement with its cost) through the first-generation leveled
// logger. Statements are logged with their placeholders, never their values.
#pragma once

#include <memory>

#include "lib/logging/logs/logger.h"
#include "lib/platform/clock.h"
#include "lib/platform/sql/orm.h"

namespace convoy::mysql {

class Logger final : public sql::OrmLogger {
 public:
  Logger() = default;
  Logger(int level, bool ignoreNotFound, std::shared_ptr<logs::Logger> logger)
      : LogLevel(level), IgnoreRecordNotFoundError(ignoreNotFound), Logger_(std::move(logger)) {}

  int LogLevel = sql::LogError;
  bool IgnoreRecordNotFoundError = false;
  std::shared_ptr<logs::Logger> Logger_;  // the process-wide one when empty
  Clock* clock = nullptr;                 // the real clock when empty

  std::shared_ptr<sql::OrmLogger> LogMode(int level) const override;
  void Info(const Context& ctx, std::string_view msg) const override;
  void Warn(const Context& ctx, std::string_view msg) const override;
  void Error(const Context& ctx, std::string_view msg) const override;
  void Trace(const Context& ctx, TimePoint begin, const std::function<std::pair<std::string, int64_t>()>& fc,
             const convoy::Error& err) const override;

  // Milliseconds truncated to hundredths, as the cost column shows them.
  static double CostMillis(int64_t nanos) { return static_cast<double>(nanos / 10000) / 100; }

 private:
  logs::Logger& out() const;
};

}  // namespace convoy::mysql
