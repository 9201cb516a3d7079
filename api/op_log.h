// Where the operators' own log lines go: the logging facade, or a hook that
// tests install to see exactly which lines were written.
//
//   api::SetOperatorLogHook([&](std::string_view level, const std::string& line) { lines.push_back(line); });
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/platform/format.h"

namespace convoy::api {

using OperatorLogHook = std::function<void(std::string_view level, const std::string& line)>;
// Returns the previous hook; an empty hook restores the facade.
OperatorLogHook SetOperatorLogHook(OperatorLogHook hook);

// Writes one line at "debug", "info", "warn" or "error".
void opLogLine(std::string_view level, const std::string& line);

template <typename... A>
void opLog(std::string_view level, std::string_view format, const A&... args) {
  opLogLine(level, Sprintf(format, args...));
}

}  // namespace convoy::api
