// Levels of the leveled loggers and their names as written in each line.
#pragma once

#include <string_view>

namespace logs {

// A record is written when its level is at least the logger's and the provider's.
enum : int {
  LevelTrace = 0,
  LevelDebug = 1,
  LevelInfo = 2,
  LevelNotice = 3,
  LevelWarn = 4,
  LevelError = 5,
  LevelFatal = 6,
};

// "Trace" … "Fatal"; levels outside 0..6 have no name of their own.
inline std::string_view LevelName(int level) {
  static constexpr std::string_view kNames[] = {"Trace", "Debug", "Info", "Notice",
                                                "Warn",  "Error", "Fatal"};
  if (level < LevelTrace || level > LevelFatal) return "Unknown";
  return kNames[level];
}

}  // namespace logs
