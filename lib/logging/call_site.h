// Where a record was made: the caller of the facade, as recorded by the
// FormatLoc its call converted the format into. Every back end names a
// record's location through here.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "lib/logging/logs/args.h"

namespace logging {

struct CallSite {
  std::string_view function;  // the full function signature
  std::string_view file;      // the source path
  uint32_t line = 0;
};

inline CallSite GetCurrentPosition(const logs::FormatLoc& f) {
  return {f.loc.function_name(), f.loc.file_name(), f.loc.line()};
}

// "file.cpp:42", or with `package` "<function> file.cpp:42".
std::string LocationText(const CallSite& site, bool package);

}  // namespace logging
