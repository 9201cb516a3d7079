// The IDL's `binary` kind: a byte string held in the record, carried on the
// wire as a Thrift string (type 11), written in JSON as standard base64
// text, printed as its byte values.
//
//   Bytes b("\x01\x02", 2);
//   Base64Encode(b);            // "AQI="
//   Bytes back;
//   CONVOY_TRY(Base64Decode("AQI=", back));
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/platform/error.h"

namespace brisk::bthrift {

// A byte string. It is a std::string underneath so that texts and byte
// buffers go in without ceremony; being a type of its own gives it the
// byte-string behaviour in JSON and in the text form.
class Bytes : public std::string {
 public:
  using std::string::string;
  Bytes() = default;
  Bytes(const std::string& s) : std::string(s) {}
  Bytes(std::string&& s) : std::string(std::move(s)) {}
  Bytes(std::string_view s) : std::string(s) {}
  Bytes(std::span<const uint8_t> b) : std::string(reinterpret_cast<const char*>(b.data()), b.size()) {}

  std::span<const uint8_t> Span() const { return {reinterpret_cast<const uint8_t*>(data()), size()}; }
};

// Standard alphabet, padded with "=".
std::string Base64Encode(std::string_view raw);
// Standard alphabet with its padding; line breaks (\r, \n) are passed over.
// Anything else fails with "illegal base64 data at input byte N" and leaves
// `out` unchanged.
convoy::Error Base64Decode(std::string_view text, std::string& out);

}  // namespace brisk::bthrift
