// Protocol Buffers wire primitives of the quota messages: varint sizes and
// back-to-front varint writing, and `skipProto`, which measures one field a
// message does not declare so that it can be kept byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/platform/error.h"

namespace qgate::pb {

// Wire types of the keys.
enum WireType : uint8_t {
  kWireVarint = 0,
  kWireFixed64 = 1,
  kWireBytes = 2,
  kWireStartGroup = 3,
  kWireEndGroup = 4,
  kWireFixed32 = 5,
};

// The length in bytes of the varint of x: 1 for 0..127, 10 from 2^63 up.
inline int sovProto(uint64_t x) {
  return (64 - __builtin_clzll(x | 1) + 6) / 7;
}

// Writes the varint of v so that its last byte lies at offset - 1 and returns
// the position of its first byte. The caller guarantees offset >= sovProto(v).
inline int64_t encodeVarintProto(uint8_t* buf, int64_t offset, uint64_t v) {
  offset -= sovProto(v);
  int64_t base = offset;
  while (v >= 0x80) {
    buf[offset++] = uint8_t(v & 0x7F) | 0x80;
    v >>= 7;
  }
  buf[offset] = uint8_t(v);
  return base;
}
inline int64_t encodeVarintProto(std::span<uint8_t> buf, int64_t offset, uint64_t v) {
  return encodeVarintProto(buf.data(), offset, v);
}

// Measures the field whose key starts `data`: its whole length, key included,
// through the end-group key that closes a group (nested groups counted, field
// numbers never compared). After fixed-width and length-delimited payloads
// the length may exceed the data; the caller tests that.
convoy::Result<int64_t> skipProto(std::span<const uint8_t> data);

namespace internal {

// Outcome of a primitive read, turned into the shared error values by the
// caller (kept out of the hot path: an empty Error is not free).
enum class ReadStatus : uint8_t { kOk = 0, kEOF, kOverflow };

// Reads a varint at *p (advancing it): groups past bit 63 are dropped, an
// eleventh byte is an overflow, the end of data an EOF. `*v` holds the
// groups read so far also on failure.
inline ReadStatus readVarint(const uint8_t* data, size_t n, size_t* p, uint64_t* v) {
  size_t i = *p;
  if (i < n && data[i] < 0x80) {
    *v = data[i];
    *p = i + 1;
    return ReadStatus::kOk;
  }
  uint64_t x = 0;
  ReadStatus st = ReadStatus::kOk;
  for (unsigned shift = 0;; shift += 7) {
    if (shift >= 64) {
      st = ReadStatus::kOverflow;
      break;
    }
    if (i >= n) {
      st = ReadStatus::kEOF;
      break;
    }
    uint8_t b = data[i++];
    x |= uint64_t(b & 0x7F) << shift;
    if (b < 0x80) break;
  }
  *p = i;
  *v = x;
  return st;
}

// The shared error value of a failed read.
convoy::Error readError(ReadStatus st);

}  // namespace internal
}  // namespace qgate::pb
