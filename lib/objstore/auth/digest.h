// The digests and encodings that request signatures are made of: SHA-256,
// HMAC-SHA256, lower-case hex and the URL-safe unpadded base64.
//
//   std::string key = objstore::auth::hmacSHA256("secret", "20240131");  // 32 raw bytes
//   std::string hex = objstore::auth::HexLower(key);                      // 64 characters
#pragma once

#include <string>
#include <string_view>

namespace objstore::auth {

// The SHA-256 of data, 32 raw bytes.
std::string SHA256(std::string_view data);
// The SHA-256 of data in lower-case hexadecimal (64 characters).
std::string SHA256Hex(std::string_view data);
// HMAC-SHA256 (RFC 2104) keyed with `key`, 32 raw bytes.
std::string hmacSHA256(std::string_view key, std::string_view data);
std::string HexLower(std::string_view raw);
// RFC 4648 section 5 alphabet, without padding.
std::string Base64URLUnpadded(std::string_view raw);

// The SHA-256 of no data: the payload hash of requests that declare none.
inline constexpr std::string_view kEmptySHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

}  // namespace objstore::auth
