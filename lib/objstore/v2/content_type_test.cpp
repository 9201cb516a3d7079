#include "lib/objstore/v2/content_type.h"

#include <set>

#include <gtest/gtest.h>

namespace nox {
namespace {

TEST(ContentType, Keys) {
  ExtensionBasedContentTypeRecognizer r;
  struct Case {
    std::string key, want;
  } cases[] = {
      {"photo.JPG", "binary/octet-stream"},
      {"photo.jpg", "image/jpeg"},
      {"a.tar.gz", "application/gzip"},
      {"dir.v2/readme", "binary/octet-stream"},
      {"file.", "binary/octet-stream"},
      {"", ""},
      {"page.php", "#application/x-httpd-php"},
      {"x/y/movie.ts", "video/MP2T"},
      {"list.m3u8", "application/x-mpegURL"},
      {"mol.b", "chemical/x-molconn-Z"},
      {"noext", "binary/octet-stream"},
      {"a.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
  };
  for (const auto& c : cases) EXPECT_EQ(r.ContentType(c.key), c.want) << c.key;
}

TEST(ContentType, TableShape) {
  std::set<std::string_view> exts;
  for (const auto& [ext, media] : contentTypeEntries()) {
    EXPECT_FALSE(media.empty()) << ext;
    EXPECT_TRUE(exts.insert(ext).second) << "duplicate " << ext;
  }
  EXPECT_EQ(exts.size(), 536u);
}

}  // namespace
}  // namespace nox
