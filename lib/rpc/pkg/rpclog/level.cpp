#include "lib/rpc/pkg/rpclog/level.h"

#include "lib/platform/format.h"

namespace brisk::rpclog {

std::string LevelLabel(Level level) {
  switch (level) {
    case Level::kTrace: return "[Trace] ";
    case Level::kDebug: return "[Debug] ";
    case Level::kInfo: return "[Info] ";
    case Level::kNotice: return "[Notice] ";
    case Level::kWarn: return "[Warn] ";
    case Level::kError: return "[Error] ";
    case Level::kFatal: return "[Fatal] ";
  }
  return convoy::Sprintf("[?%d] ", static_cast<int>(level));
}

}  // namespace brisk::rpclog
