// Tidewheel's line logger: one line per message on standard error, prefixed
// with the local date and time ("2006/01/02 15:04:05 TIDEWHEEL: ...").
//
//   tidewheel::Logf("TIDEWHEEL: poller close failed: %v\n", err);
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/platform/format.h"

namespace tidewheel {

// Writes one already formatted message (the prefix is added here).
void LogLine(std::string_view msg);

template <typename... Args>
void Logf(std::string_view format, const Args&... args) {
  LogLine(convoy::Sprintf(format, args...));
}

// Where lines go instead of standard error (tests); nullptr restores it.
// The sink receives the whole line, prefix included.
void SetLogSink(std::function<void(std::string_view)> sink);

}  // namespace tidewheel
