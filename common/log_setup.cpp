#include "common/log_setup.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "lib/logging/log.h"

namespace convoy::common {
namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

logging::Level ConvLogLevel(std::string_view name) {
  // Names map onto the facade's own scale, so "Error" admits no Warn lines.
  static constexpr std::array<std::pair<std::string_view, logging::Level>, 6> kNames{{
      {"Trace", logging::LevelTrace},
      {"Debug", logging::LevelDebug},
      {"Info", logging::LevelInfo},
      {"Warn", logging::LevelWarn},
      {"Error", logging::LevelError},
      {"Fatal", logging::LevelFatal},
  }};
  for (const auto& [n, level] : kNames) {
    if (equalsNoCase(name, n)) return level;
  }
  logging::Warn("log level set failed, input: %s, current level: %s", name,
                logging::LevelName(logging::LevelInfo));
  return logging::LevelInfo;
}

LogSetup InitLog(std::string_view prefix, const std::string& path, std::string_view levelName,
                 Clock* clock) {
  logging::Ops ops;
  ops.Path = path;
  ops.Prefixs = {std::string(prefix)};
  ops.LogLevel = ConvLogLevel(levelName);
  ops.Provider = logging::StorageFile;
  ops.Clock = clock;
  // A file output always builds; the error branch only guards the contract.
  auto built = logging::Init(ops);
  if (!built) {
    logging::Error("init log %s failed: %v", path, built.error());
    return {logging::GlobalLogger(), [] {}};
  }
  std::shared_ptr<logging::Logger> logger = *built;
  logger->StartLogger();
  return {logger, [logger] {
            logger->Flush();
            logger->Stop();
          }};
}

std::string FilterSensitiveLog(std::string_view text) {
  std::string out(text);
  for (std::string_view marker : {std::string_view("SK:"), std::string_view("Password:")}) {
    for (size_t at = out.find(marker); at != std::string::npos; at = out.find(marker)) {
      size_t end = out.find_first_of(" )}", at + marker.size());
      out.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
  }
  return out;
}

}  // namespace convoy::common
