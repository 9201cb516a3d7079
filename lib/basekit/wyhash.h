// A fast 64-bit string hash of the wy family; the skip-list map orders its
// keys by it. Not for anything that must resist chosen inputs.
//
//   uint64_t h = basekit::wyhash::Sum64String("abc");
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/basekit/runtimex.h"

namespace basekit::wyhash {

inline constexpr uint64_t kP0 = 0xa0761d6478bd642fULL;
inline constexpr uint64_t kP1 = 0xe7037ed1a0b428dbULL;
inline constexpr uint64_t kP2 = 0x8ebc6af09c88c6e3ULL;
inline constexpr uint64_t kP3 = 0x589965cc75374cc3ULL;
inline constexpr uint64_t kP4 = 0x1d8e4e27c47d124fULL;

// High word XOR low word of the full 128-bit product.
inline uint64_t wymix(uint64_t a, uint64_t b) {
  unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r >> 64) ^ static_cast<uint64_t>(r);
}

inline uint64_t Sum64StringWithSeed(std::string_view s, uint64_t seed) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const uint64_t length = s.size();
  size_t i = s.size();
  uint64_t h = seed;
  if (i > 64) {
    uint64_t h2 = h;
    while (i > 64) {
      uint64_t old = h;
      h = wymix(ReadUnaligned64(p) ^ kP1, ReadUnaligned64(p + 8) ^ old) ^
          wymix(ReadUnaligned64(p + 16) ^ kP2, ReadUnaligned64(p + 24) ^ old);
      h2 = wymix(ReadUnaligned64(p + 32) ^ kP3, ReadUnaligned64(p + 40) ^ h2) ^
           wymix(ReadUnaligned64(p + 48) ^ kP4, ReadUnaligned64(p + 56) ^ h2);
      p += 64;
      i -= 64;
    }
    h ^= h2;
  }
  while (i > 16) {
    h = wymix(ReadUnaligned64(p) ^ kP1, ReadUnaligned64(p + 8) ^ h);
    p += 16;
    i -= 16;
  }
  uint64_t a, c = 0;
  switch (i) {
    case 0:
      return wymix(kP1, wymix(kP1, h));
    case 1:
    case 2:
    case 3:
      a = (uint64_t{p[0]} << 16) | (uint64_t{p[i >> 1]} << 8) | uint64_t{p[i - 1]};
      break;
    case 4:
      a = ReadUnaligned32(p);
      break;
    case 5:
    case 6:
    case 7:
      a = ReadUnaligned32(p);
      c = ReadUnaligned32(p + i - 4);
      break;
    case 8:
      a = ReadUnaligned64(p);
      break;
    default:  // 9 to 16
      a = ReadUnaligned64(p);
      c = ReadUnaligned64(p + i - 8);
      break;
  }
  return wymix(kP1 ^ length, wymix(a ^ kP1, c ^ h));
}

inline uint64_t Sum64String(std::string_view s) { return Sum64StringWithSeed(s, kP0); }

}  // namespace basekit::wyhash
