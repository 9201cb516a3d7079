// Levels of the framework logger and their line labels.
#pragma once

#include <string>

namespace brisk::rpclog {

enum class Level : int {
  kTrace = 0,
  kDebug = 1,
  kInfo = 2,
  kNotice = 3,
  kWarn = 4,
  kError = 5,
  kFatal = 6,
};

// The label that starts a line of this level: "[Info] ", or "[?%d] " for an
// unknown value.
std::string LevelLabel(Level level);

}  // namespace brisk::rpclog
