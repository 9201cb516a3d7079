#include "common/human_readable.h"

#include "lib/platform/format.h"

namespace convoy::common {

std::string HumanReadable(int64_t bytes) {
  constexpr int64_t kUnit = 1024;
  if (bytes < kUnit) return Sprintf("%d B", bytes);
  int64_t div = kUnit;
  int exp = 0;
  for (int64_t n = bytes / kUnit; n >= kUnit; n /= kUnit) {
    div *= kUnit;
    ++exp;
  }
  return Sprintf("%.1f %cB", static_cast<double>(bytes) / static_cast<double>(div), "KMGTPE"[exp]);
}

}  // namespace convoy::common
