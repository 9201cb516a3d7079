// The facade's levels: 0 Trace to 6 Fatal; 7 Panic only as a minimum level.
#pragma once

#include <cstdint>
#include <string_view>

namespace logging {

enum Level : int32_t {
  LevelTrace = 0,
  LevelDebug = 1,
  LevelInfo = 2,
  LevelNotice = 3,
  LevelWarn = 4,
  LevelError = 5,
  LevelFatal = 6,
  LevelPanic = 7,
};

// "Trace", "Debug", "Info", "Notice", "Warn", "Error", "Fatal", "Panic".
std::string_view LevelName(Level level);

}  // namespace logging
