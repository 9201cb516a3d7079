// How long an HTTP reply body is, from what the reply announces: whether it
// arrives chunked (no usable length) and the length to expect.
//
//   HttpReplyMeta m{"HTTP/1.1", -1, {"chunked"}};
//   IsChunkedEncoding(m);   // true
//   GetContentLength(m);    // -1
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace convoy::common {

// What a reply announces about its body.
struct HttpReplyMeta {
  std::string Proto;                         // "HTTP/1.1", "HTTP/2.0", ...
  int64_t ContentLength = -1;                // -1 when none is announced
  std::vector<std::string> TransferEncoding; // as listed, outermost last
};

bool IsChunkedEncoding(const HttpReplyMeta& reply);
int64_t GetContentLength(const HttpReplyMeta& reply);

}  // namespace convoy::common
