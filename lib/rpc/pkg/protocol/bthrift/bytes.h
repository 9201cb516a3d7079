// Big-endian helpers over byte spans that the frame codecs share: fixed
// numbers at an offset and 2-byte length-prefixed strings.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "lib/platform/error.h"

namespace brisk::bthrift {

// The end-of-data error of the span helpers (compare with convoy::Is).
const convoy::Error& ErrEndOfData();

// The first 4 (2) bytes; the span must hold them.
inline uint32_t Bytes2Uint32NoCheck(std::span<const uint8_t> b) {
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
inline uint16_t Bytes2Uint16NoCheck(std::span<const uint8_t> b) { return uint16_t((uint16_t(b[0]) << 8) | b[1]); }

// The 2 bytes (1 byte) at `off`; ErrEndOfData when the span is shorter.
convoy::Result<uint16_t> Bytes2Uint16(std::span<const uint8_t> b, size_t off);
convoy::Result<uint8_t> Bytes2Uint8(std::span<const uint8_t> b, size_t off);

struct String2BLen {
  std::string value;  // a copy
  int n = 0;          // length + 2
};
// A u16 length at `off` and that many bytes after it; ErrEndOfData when they are not all there.
convoy::Result<String2BLen> ReadString2BLen(std::span<const uint8_t> b, size_t off);

}  // namespace brisk::bthrift
