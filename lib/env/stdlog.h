// The process's plain standard logger: one line per message on standard
// error, behind the local date and time ("2024/01/31 23:59:59 message").
// Library parts that report their own trouble outside the logging facade
// write through it.
//
//   env::StdLog("basekit/consul: " + err.Text());
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/platform/clock.h"

namespace env {

// Writes one message; a line feed is added unless it ends with one.
void StdLog(std::string_view message);

// Where lines go (standard error by default) and the clock of their stamps;
// tests capture lines through it. Returns the previous sink.
using StdLogSink = std::function<void(std::string_view line)>;
StdLogSink SetStdLogSink(StdLogSink sink);
void SetStdLogClock(convoy::Clock* clock);  // nullptr: the real clock

}  // namespace env
