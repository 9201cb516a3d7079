#include "common/status_code.h"

#include <string_view>

namespace convoy::common {

std::string GetStatusCodeFromError(const Error& err) {
  if (!err) return "200";
  std::string_view text = err.Text();
  constexpr std::string_view kMarker = "StatusCode";
  size_t pos = text.rfind(kMarker);
  if (pos == std::string_view::npos) return "unknown";
  std::string_view rest = text.substr(pos + kMarker.size());
  rest = rest.substr(0, rest.find(','));
  size_t eq = rest.rfind('=');
  if (eq != std::string_view::npos) rest = rest.substr(eq + 1);
  return std::string(rest);
}

}  // namespace convoy::common
