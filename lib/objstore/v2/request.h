// What the Nox client sends and what comes back: the request with its unescaped
// path and multi-maps, its URL text, and the reply with its open body.
//
//   nox::Request req{.Scheme = "https", .Method = "GET", .Host = "b.nox.example", .Path = "/dir/a b?.txt"};
//   req.URL();   // "https://b.nox.example/dir/a%20b%3F.txt"
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/objstore/auth/canonical.h"
#include "lib/objstore/v2/request_info.h"
#include "lib/objstore/v2/stream.h"
#include "lib/platform/http/header.h"

namespace nox {

using Values = objstore::auth::Values;

struct Request {
  std::string Scheme;
  std::string Method;
  std::string Host;
  std::string Path;  // unescaped, beginning with "/"
  std::optional<int64_t> ContentLength;
  std::shared_ptr<ReadCloser> Content;
  Values Query;
  convoy::http::Header Header;

  std::string URL() const;
};

struct Response {
  int StatusCode = 0;
  int64_t ContentLength = -1;
  convoy::http::Header Header;
  std::unique_ptr<ReadCloser> Body;

  RequestInfo GetRequestInfo() const;
  // Closes the body when there is one.
  Error Close();
};

// A byte range, both ends inclusive.
struct Range {
  int64_t Start = 0;
  int64_t End = 0;
  std::string String() const;
};

struct CopySource {
  std::string srcBucket;
  std::string srcObjectKey;
};

// Path escaping of request URLs: unreserved characters and $&+,/:;=@ stay.
std::string escapePath(std::string_view path);
// Form encoding of one query component (space as '+').
std::string queryEscape(std::string_view s);
// Names ascending, each name's values in the order added.
std::string encodeQuery(const Values& q);
// Percent-decoding plus '+' as a blank; nullopt when an escape is malformed.
std::optional<std::string> queryUnescape(std::string_view s);
// Characters U+4E00..U+9FA5 percent-encoded (upper-case hex), all else unchanged.
std::string urlEncodeChinese(std::string_view s);

}  // namespace nox
