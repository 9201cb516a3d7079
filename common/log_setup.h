// The logging set-up of both programs: one file logger with the process's
// prefix at the configured level, installed as the process-wide logger.
//
//   auto log = convoy::common::InitLog("[convoy server]", workDir + "/logs/server.log", "Info");
//   ... every way out: log.stop();     // flushes and stops
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/logging/level.h"
#include "lib/logging/logger.h"
#include "lib/platform/clock.h"

namespace convoy::common {

struct LogSetup {
  std::shared_ptr<logging::Logger> logger;
  // Flushes and stops the logger; safe to call more than once.
  std::function<void()> stop;
};

// Installs and starts a logger writing hourly files at `path` (its directory
// is made when missing, ten files kept) with `prefix` on every line, at the
// level `ConvLogLevel(levelName)` gives. `clock` dates the records (tests).
LogSetup InitLog(std::string_view prefix, const std::string& path, std::string_view levelName,
                 Clock* clock = nullptr);

// "Trace", "Debug", "Info", "Warn", "Error", "Fatal" in any case; any other
// name gives Info, with a warning through the current logger.
logging::Level ConvLogLevel(std::string_view name);

// Drops what follows each "SK:" and "Password:" marker, marker included, up
// to the next blank, ")" or "}" (to the end when none follows).
std::string FilterSensitiveLog(std::string_view text);

}  // namespace convoy::common
