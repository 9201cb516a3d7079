#include "lib/objstore/v2/content_type.h"

#include <unordered_map>

namespace nox {
namespace {

const std::unordered_map<std::string_view, std::string_view>& table() {
  static const auto* t = [] {
    auto* m = new std::unordered_map<std::string_view, std::string_view>();
    for (const auto& [ext, media] : contentTypeEntries()) m->emplace(ext, media);
    return m;
  }();
  return *t;
}

}  // namespace

std::string ExtensionBasedContentTypeRecognizer::ContentType(std::string_view key) const {
  if (key.empty()) return {};
  std::string_view last = key;
  if (size_t slash = key.rfind('/'); slash != std::string_view::npos) last = key.substr(slash + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return std::string(kDefaultContentType);
  auto it = table().find(last.substr(dot + 1));
  return std::string(it == table().end() ? kDefaultContentType : it->second);
}

}  // namespace nox
