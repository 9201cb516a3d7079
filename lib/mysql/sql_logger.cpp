#include "lib/mysql/sql_logger.h"

#include "lib/logging/logs/default_logger.h"

namespace convoy::mysql {

logs::Logger& Logger::out() const { return Logger_ ? *Logger_ : logs::internal::defaultRef(); }

std::shared_ptr<sql::OrmLogger> Logger::LogMode(int level) const {
  auto l = std::make_shared<Logger>(*this);
  l->LogLevel = level;
  return l;
}

void Logger::Info(const Context& ctx, std::string_view msg) const { out().CtxInfo(ctx, "ORM LOG %s", std::string(msg)); }
void Logger::Warn(const Context& ctx, std::string_view msg) const { out().CtxWarn(ctx, "ORM LOG %s", std::string(msg)); }
void Logger::Error(const Context& ctx, std::string_view msg) const {
  out().CtxError(ctx, "ORM LOG %s", std::string(msg));
}

void Logger::Trace(const Context& ctx, TimePoint begin, const std::function<std::pair<std::string, int64_t>()>& fc,
                   const convoy::Error& err) const {
  if (LogLevel <= sql::LogSilent) return;
  Clock& c = clock ? *clock : RealClock();
  int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(c.Now() - begin).count();
  double cost = CostMillis(nanos);
  if (err && !(IgnoreRecordNotFoundError && Is(err, sql::ErrRecordNotFound))) {
    auto [text, rows] = fc();
    out().CtxError(ctx, "ORM LOG %s, Error: %s", text, err.Text());
  } else if (LogLevel == sql::LogInfo) {
    auto [text, rows] = fc();
    out().CtxInfo(ctx, "ORM LOG SQL:%s Cost:%.2fms", text, cost);
  }
}

}  // namespace convoy::mysql
