// The modification time of a stored object in Unix seconds: the origin's time
// kept in user metadata when a copy recorded it, else the store's own time.
//
//   GetMtime(lastModified, {{"response-origin-last-modified", "1700000000"}});   // 1700000000
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "lib/platform/clock.h"

namespace convoy::common {

inline constexpr const char* kOriginLastModifiedKey = "response-origin-last-modified";

int64_t GetMtime(TimePoint lastModified, const std::map<std::string, std::string>& userMeta);

}  // namespace convoy::common
