#include "lib/env/spiffe_id.h"

namespace env::trustline {
namespace {

bool tdChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}
bool pathChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_' || c == ':';
}

convoy::Error fail(std::string_view what) { return convoy::Error::New("spiffeid: " + std::string(what)); }

}  // namespace

std::string SpiffeID::String() const { return TrustDomainID() + path_; }
std::string SpiffeID::TrustDomainID() const { return td_.empty() ? "" : "spiffe://" + td_; }

convoy::Result<SpiffeID> ParseSpiffeID(std::string_view text) {
  constexpr std::string_view scheme = "spiffe://";
  if (text.empty()) return convoy::Unexpected(fail("cannot be empty"));
  if (!text.starts_with(scheme)) return convoy::Unexpected(fail("scheme is missing or invalid"));
  std::string_view rest = text.substr(scheme.size());
  size_t slash = rest.find('/');
  std::string_view td = rest.substr(0, slash);
  if (td.empty()) return convoy::Unexpected(fail("trust domain is missing"));
  for (char c : td) {
    if (!tdChar(c))
      return convoy::Unexpected(
          fail("trust domain characters are limited to lowercase letters, numbers, dots, dashes, and underscores"));
  }
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (!path.empty()) {
    size_t i = 1;
    while (true) {
      size_t end = path.find('/', i);
      std::string_view seg = path.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
      if (seg.empty()) {
        if (end == std::string_view::npos) return convoy::Unexpected(fail("path cannot have a trailing slash"));
        return convoy::Unexpected(fail("path cannot contain empty segments"));
      }
      if (seg == "." || seg == "..") return convoy::Unexpected(fail("path cannot contain dot segments"));
      for (char c : seg) {
        if (!pathChar(c))
          return convoy::Unexpected(
              fail("path segment characters are limited to letters, numbers, dots, dashes, colons, and underscores"));
      }
      if (end == std::string_view::npos) break;
      i = end + 1;
    }
  }
  SpiffeID id;
  id.td_ = std::string(td);
  id.path_ = std::string(path);
  return id;
}

}  // namespace env::trustline
