// Where the foundation's own log lines go. Lines are formatted with the
// system's printf verbs and handed to the process-wide logger of the logging
// facade; a sink set here (tests) takes them instead.
//
//   foundationLog(LogLevel::Warn, "abort retry, %s", err);
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/platform/format.h"

namespace convoy::common {

enum class FoundationLogLevel { Trace, Debug, Info, Warn, Error };

using FoundationLogSink = std::function<void(FoundationLogLevel, std::string_view)>;

// Replaces the sink (an empty function restores the default); returns the previous one.
FoundationLogSink SetFoundationLogSink(FoundationLogSink sink);

// Sends one formatted line to the current sink.
void foundationLogLine(FoundationLogLevel level, std::string_view line);

template <typename... Args>
void foundationLog(FoundationLogLevel level, std::string_view format, const Args&... args) {
  foundationLogLine(level, Sprintf(format, args...));
}

}  // namespace convoy::common
