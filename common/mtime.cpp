#include "common/mtime.h"

#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>

namespace convoy::common {

namespace {

// A decimal signed 64-bit integer with an optional sign and nothing else.
std::optional<int64_t> parseInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  // Parse as negative magnitude first so INT64_MIN fits.
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMaxPositive + 1) return std::nullopt;
    return magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

}  // namespace

int64_t GetMtime(TimePoint lastModified, const std::map<std::string, std::string>& userMeta) {
  if (auto it = userMeta.find(kOriginLastModifiedKey); it != userMeta.end()) {
    if (auto v = parseInt64(it->second)) return *v;
  }
  return std::chrono::floor<std::chrono::seconds>(lastModified.time_since_epoch()).count();
}

}  // namespace convoy::common
