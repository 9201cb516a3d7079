#include "lib/logging/source_product_info.h"

#include <nlohmann/json.hpp>

namespace logging {

std::string SourceProductInfo::Get(std::string_view key) const {
  if (!InfoMap) return "Unknown";
  auto it = InfoMap->find(std::string(key));
  return it == InfoMap->end() ? "Unknown" : it->second;
}

void SourceProductInfo::Set(std::string_view key, std::string_view value) {
  if (!InfoMap) InfoMap.emplace();
  InfoMap->try_emplace(std::string(key), std::string(value));
}

std::string SourceProductInfo::ToJSON() const {
  nlohmann::json j;
  j["InfoMap"] = InfoMap ? nlohmann::json(*InfoMap) : nlohmann::json(nullptr);
  return j.dump();
}

convoy::Result<SourceProductInfo> SourceProductInfo::FromJSON(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    return convoy::Unexpected(convoy::Error::New("source product info: not a JSON object"));
  }
  SourceProductInfo info;
  auto it = j.find("InfoMap");
  if (it == j.end() || it->is_null()) return info;
  if (!it->is_object()) {
    return convoy::Unexpected(convoy::Error::New("source product info: InfoMap is not an object"));
  }
  info.InfoMap.emplace();
  for (const auto& [k, v] : it->items()) {
    if (!v.is_string()) {
      return convoy::Unexpected(
          convoy::Error::New("source product info: value of " + k + " is not a text"));
    }
    (*info.InfoMap)[k] = v.get<std::string>();
  }
  return info;
}

}  // namespace logging
