#include "lib/logging/call_site.h"

#include <fmt/format.h>

namespace logging {

std::string LocationText(const CallSite& site, bool package) {
  std::string_view base = logs::BaseName(site.file);
  if (package) return fmt::format("{} {}:{}", site.function, base, site.line);
  return fmt::format("{}:{}", base, site.line);
}

}  // namespace logging
