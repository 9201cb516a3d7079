#include "lib/env/lookup_env.h"

#include <cstdlib>

namespace env {

Lookup ProcessLookup() {
  return [](std::string_view name) -> std::string {
    const char* v = std::getenv(std::string(name).c_str());
    return v ? std::string(v) : std::string();
  };
}

Lookup MapLookup(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::string {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

std::string FirstOf(const Lookup& vars, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    std::string v = vars(n);
    if (!v.empty()) return v;
  }
  return {};
}

}  // namespace env
