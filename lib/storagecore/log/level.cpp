#include "lib/storagecore/log/level.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/platform/format.h"

namespace storagecore::log {

namespace {

constexpr std::string_view kTags[] = {"DEBUG", "INFO", "WARN", "ERROR", "PANIC", "FATAL"};

// Built once, read without locks afterwards.
const std::map<std::string, int64_t, std::less<>>& nameTable() {
  static const std::map<std::string, int64_t, std::less<>> table = {
      {"debug", 0}, {"info", 1}, {"warn", 2}, {"error", 3}, {"panic", 4}, {"fatal", 5}};
  return table;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool lookupName(const std::string& name, int64_t& out) {
  auto it = nameTable().find(lower(name));
  if (it == nameTable().end()) return false;
  out = it->second;
  return true;
}

}  // namespace

std::string_view Level::String() const { return Valid() ? kTags[v_] : std::string_view(); }

convoy::Error Level::UnmarshalJSON(std::string_view raw) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), n);
  if (ec == std::errc() && end == raw.data() + raw.size() && !raw.empty()) {
    v_ = n;
    return {};
  }
  std::string text;
  auto j = nlohmann::json::parse(raw, nullptr, false);
  if (j.is_string()) text = j.get<std::string>();
  if (lookupName(text, n)) {
    v_ = n;
    return {};
  }
  return convoy::Errorf("invalid log level: %s", raw);
}

convoy::Error Level::UnmarshalYAML(const YAML::Node& node) {
  std::string text;
  try {
    text = node.as<std::string>();
  } catch (const YAML::Exception&) {
    text.clear();
  }
  int64_t n = 0;
  if (lookupName(text, n)) {
    v_ = n;
    return {};
  }
  return convoy::Errorf("invalid log level: %s", text);
}

}  // namespace storagecore::log
