#include "common/foundation_log.h"

#include <mutex>
#include <utility>

// Set by the build when the logging facade is part of it.
#ifdef CONVOY_COMMON_HAS_LOGGING
#include "lib/logging/log.h"
#endif

namespace convoy::common {

namespace {

std::mutex& sinkMutex() {
  static std::mutex mu;
  return mu;
}

FoundationLogSink& currentSink() {
  static FoundationLogSink sink;
  return sink;
}

}  // namespace

FoundationLogSink SetFoundationLogSink(FoundationLogSink sink) {
  std::lock_guard lock(sinkMutex());
  return std::exchange(currentSink(), std::move(sink));
}

void foundationLogLine(FoundationLogLevel level, std::string_view line, std::source_location loc) {
  FoundationLogSink sink;
  {
    std::lock_guard lock(sinkMutex());
    sink = currentSink();
  }
  if (sink) {
    sink(level, line);
    return;
  }
#ifdef CONVOY_COMMON_HAS_LOGGING
  switch (level) {
    case FoundationLogLevel::Trace:
      logging::Trace(logging::FormatLoc(std::string_view("%s"), loc), line);
      break;
    case FoundationLogLevel::Debug:
      logging::Debug(logging::FormatLoc(std::string_view("%s"), loc), line);
      break;
    case FoundationLogLevel::Info:
      logging::Info(logging::FormatLoc(std::string_view("%s"), loc), line);
      break;
    case FoundationLogLevel::Warn:
      logging::Warn(logging::FormatLoc(std::string_view("%s"), loc), line);
      break;
    case FoundationLogLevel::Error:
      logging::Error(logging::FormatLoc(std::string_view("%s"), loc), line);
      break;
  }
#else
  (void)level;
  (void)loc;
#endif
}

}  // namespace convoy::common
