// The content type of an object request from the key's extension.
//
//   nox::ExtensionBasedContentTypeRecognizer r;
//   r.ContentType("a.tar.gz");   // "application/gzip"
//   r.ContentType("photo.JPG");  // "binary/octet-stream" (extensions match with case)
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nox {

inline constexpr std::string_view kDefaultContentType = "binary/octet-stream";

class ContentTypeRecognizer {
 public:
  virtual ~ContentTypeRecognizer() = default;
  virtual std::string ContentType(std::string_view key) const = 0;
};

class ExtensionBasedContentTypeRecognizer final : public ContentTypeRecognizer {
 public:
  // "" for an empty key; the table's type, else "binary/octet-stream".
  std::string ContentType(std::string_view key) const override;
};

// The fixed table: lower-case extension to media type (generated).
const std::vector<std::pair<std::string_view, std::string_view>>& contentTypeEntries();

}  // namespace nox
