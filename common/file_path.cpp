#include "common/file_path.h"

#include <filesystem>
#include <system_error>

namespace convoy::common {

std::string NormalizeFilePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return path;
  std::string out = abs.lexically_normal().string();
  // A cleaned path has no trailing separator, the root aside.
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace convoy::common
