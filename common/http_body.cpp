#include "common/http_body.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace convoy::common {

namespace {

bool isIdentity(std::string_view te) {
  constexpr std::string_view kIdentity = "identity";
  return te.size() == kIdentity.size() &&
         std::equal(te.begin(), te.end(), kIdentity.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

bool hasNonIdentityEncoding(const HttpReplyMeta& reply) {
  return std::any_of(reply.TransferEncoding.begin(), reply.TransferEncoding.end(),
                     [](const std::string& te) { return !isIdentity(te); });
}

}  // namespace

bool IsChunkedEncoding(const HttpReplyMeta& reply) {
  if (reply.Proto == "HTTP/0.9") return true;
  if (reply.Proto == "HTTP/1.0" || reply.Proto == "HTTP/2.0") return reply.ContentLength < 0;
  return hasNonIdentityEncoding(reply) || reply.ContentLength < 0;
}

int64_t GetContentLength(const HttpReplyMeta& reply) {
  if (reply.Proto == "HTTP/0.9") return -1;
  if (reply.Proto == "HTTP/1.1" && hasNonIdentityEncoding(reply)) return -1;
  return reply.ContentLength;
}

}  // namespace convoy::common
