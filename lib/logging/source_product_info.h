// Where a request came from (product, pod, cluster), carried with the request.
//
//   logging::SourceProductInfo info;
//   info.Set("SourceProductName", "convoy");   // the first value set stays
//   info.Get("SourcePodName");                 // "Unknown"
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/platform/error.h"

namespace logging {

struct SourceProductInfo {
  std::optional<std::map<std::string, std::string>> InfoMap;

  // The value under `key`, or "Unknown".
  std::string Get(std::string_view key) const;
  // Stores the value only when the key is not present yet.
  void Set(std::string_view key, std::string_view value);

  // {"InfoMap": {...}} (null when the map is absent).
  std::string ToJSON() const;
  static convoy::Result<SourceProductInfo> FromJSON(std::string_view text);
};

}  // namespace logging
