#include "lib/rpc/pkg/protocol/bthrift/byte_string.h"

#include <fmt/format.h>

namespace brisk::bthrift {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

convoy::Error illegalAt(size_t at) { return convoy::Error::New(fmt::format("illegal base64 data at input byte {}", at)); }

}  // namespace

std::string Base64Encode(std::string_view raw) {
  std::string out;
  out.reserve((raw.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= raw.size(); i += 3) {
    uint32_t v = (uint32_t(uint8_t(raw[i])) << 16) | (uint32_t(uint8_t(raw[i + 1])) << 8) | uint8_t(raw[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = raw.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t(uint8_t(raw[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(raw[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

convoy::Error Base64Decode(std::string_view text, std::string& out) {
  // The output never exceeds three bytes per four characters of the text.
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 3);
  uint32_t acc = 0;
  int have = 0;      // sextets in the current quantum
  int padding = 0;   // "=" seen in the current quantum
  size_t quantumStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (padding > 0) {
      // After the first "=", only the one that completes the quantum may follow.
      if (c != '=' || have + padding != 3) return illegalAt(i);
      ++padding;
      continue;
    }
    if (c == '=') {
      // Padding only completes a quantum of two or three characters.
      if (have < 2) return illegalAt(i);
      padding = 1;
      if (have == 3) {
        bytes += char((acc >> 10) & 0xff);
        bytes += char((acc >> 2) & 0xff);
      } else {
        bytes += char((acc >> 4) & 0xff);
      }
      continue;
    }
    const int s = sextet(c);
    if (s < 0) return illegalAt(i);
    if (have == 0) quantumStart = i;
    acc = (acc << 6) | uint32_t(s);
    if (++have == 4) {
      bytes += char((acc >> 16) & 0xff);
      bytes += char((acc >> 8) & 0xff);
      bytes += char(acc & 0xff);
      acc = 0;
      have = 0;
    }
  }
  if (padding > 0 && have + padding != 4) return illegalAt(text.size());
  if (padding == 0 && have != 0) return illegalAt(quantumStart);
  out = std::move(bytes);
  return {};
}

}  // namespace brisk::bthrift
