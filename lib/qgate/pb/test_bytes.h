// Hex helpers shared by the quota-message tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qgate::pb::testing {

using Bytes = std::vector<uint8_t>;

// "0A 03 61" -> {0x0A, 0x03, 0x61}; anything but hex digits is ignored.
inline Bytes Hex(std::string_view s) {
  Bytes out;
  int hi = -1;
  for (char c : s) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(uint8_t(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

// The bytes as upper-case hex pairs separated by blanks.
inline std::string ToHex(const Bytes& b) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += kDigits[b[i] >> 4];
    s += kDigits[b[i] & 15];
  }
  return s;
}

}  // namespace qgate::pb::testing
