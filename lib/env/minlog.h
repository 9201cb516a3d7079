// The minimal logger: leveled lines on standard error through the process's
// plain standard logger, with nothing to configure.
//
//   env::minlog::Infof("checkpoint %d of %d", i, n);   // "2024/01/31 12:00:00 INFO checkpoint 3 of 9"
//   env::minlog::Errorln("copy failed:", err);
#pragma once

#include <string>
#include <string_view>

#include "lib/env/stdlog.h"
#include "lib/platform/error.h"
#include "lib/platform/format.h"

namespace env::minlog {

// Kept for callers that compare against them; no operation returns them.
extern const convoy::Error ErrBufferFull;  // "basekit/pkg/log: buffer full"
extern const convoy::Error ErrClosed;      // "basekit/pkg/log: closed"

template <typename... Args>
void Infof(std::string_view format, const Args&... args) {
  StdLog("INFO " + convoy::Sprintf(format, args...));
}
template <typename... Args>
void Warnf(std::string_view format, const Args&... args) {
  StdLog("WARN " + convoy::Sprintf(format, args...));
}
template <typename... Args>
void Errorf(std::string_view format, const Args&... args) {
  StdLog("ERROR " + convoy::Sprintf(format, args...));
}
// The values in their default forms, one space apart, then a line feed.
template <typename... Args>
void Errorln(const Args&... args) {
  std::string line = "ERROR ";
  bool first = true;
  ((line += (first ? "" : " ") + convoy::Sprintf("%v", args), first = false), ...);
  StdLog(line + "\n");
}

}  // namespace env::minlog
