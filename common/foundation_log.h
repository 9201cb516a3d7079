// Where the foundation's own log lines go. Lines are formatted with the
// system's printf verbs and handed to the process-wide logger of the logging
// facade; a sink set here (tests) takes them instead.
//
//   foundationLog(LogLevel::Warn, "abort retry, %s", err);
#pragma once

#include <concepts>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

#include "lib/platform/format.h"

namespace convoy::common {

enum class FoundationLogLevel { Trace, Debug, Info, Warn, Error };

using FoundationLogSink = std::function<void(FoundationLogLevel, std::string_view)>;

// Replaces the sink (an empty function restores the default); returns the previous one.
FoundationLogSink SetFoundationLogSink(FoundationLogSink sink);

// Sends one formatted line to the current sink; `loc` names the line that logged it.
void foundationLogLine(FoundationLogLevel level, std::string_view line,
                       std::source_location loc = std::source_location::current());

// A format text with the location of the call that gave it, so records name
// the caller's line rather than this file's.
struct FoundationFormat {
  template <typename S>
    requires std::convertible_to<const S&, std::string_view>
  FoundationFormat(const S& s, std::source_location l = std::source_location::current())  // NOLINT
      : text(s), loc(l) {}
  std::string_view text;
  std::source_location loc;
};

template <typename... Args>
void foundationLog(FoundationLogLevel level, FoundationFormat format, const Args&... args) {
  foundationLogLine(level, Sprintf(format.text, args...), format.loc);
}

}  // namespace convoy::common
