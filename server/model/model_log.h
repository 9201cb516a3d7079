// Where the records' own diagnostics go (decode failures and the like): the
// logging facade, unless a sink is installed (tests capture lines this way).
#pragma once

#include <functional>
#include <string>

namespace convoy::server::model {

enum class LogLevel { kDebug, kInfo, kWarn, kError };

using LogSink = std::function<void(LogLevel, const std::string&)>;

// Installs a sink in place of the facade; an empty one restores the facade.
void SetLogSink(LogSink sink);
void Log(LogLevel level, const std::string& line);

}  // namespace convoy::server::model
