#include "server/model/model_log.h"

#include <memory>

#include "lib/logging/log.h"
#include "lib/platform/snapshot.h"

namespace convoy::server::model {
namespace {

Snapshot<LogSink>& sink() {
  static Snapshot<LogSink> s;
  return s;
}

}  // namespace

void SetLogSink(LogSink s) { sink().Store(std::move(s)); }

void Log(LogLevel level, const std::string& line) {
  auto s = sink().Load();
  if (*s) {
    (*s)(level, line);
    return;
  }
  switch (level) {
    case LogLevel::kDebug: logging::Debug("%s", line); break;
    case LogLevel::kInfo: logging::Info("%s", line); break;
    case LogLevel::kWarn: logging::Warn("%s", line); break;
    case LogLevel::kError: logging::Error("%s", line); break;
  }
}

}  // namespace convoy::server::model
