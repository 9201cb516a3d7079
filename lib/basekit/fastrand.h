// Fast per-thread random numbers for load balancing, jitter and skip-list
// levels. Lock-free and not cryptographic.
//
//   int64_t i = basekit::fastrand::Intn(len);    // uniform in [0, len)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/basekit/fault.h"
#include "lib/basekit/wyhash.h"

namespace basekit::fastrand {

uint32_t Uint32();
uint64_t Uint64();
int64_t Int63();
// Uniform in [0, n); n <= 0 is a programming error and aborts.
int64_t Int63n(int64_t n);
int32_t Int31n(int32_t n);
int64_t Intn(int64_t n);
// (Uint32 * n) >> 32: in [0, n), slightly uneven when n does not divide 2^32.
uint32_t Uint32n(uint32_t n);
// Uint64 % n, without rejection.
uint64_t Uint64n(uint64_t n);
// Fills the whole buffer; returns its length.
size_t Read(std::span<uint8_t> buf);

// The draws above over any source of 32-bit words; the public functions use
// the calling thread's generator. Kept apart so the draw counts can be checked.
namespace detail {

inline constexpr uint64_t kWyStep = 0xa0761d6478bd642fULL;
inline constexpr uint64_t kWyXor = 0xe7037ed1a0b428dbULL;

inline uint64_t wyrandStep(uint64_t& state) {
  state += kWyStep;
  return wyhash::wymix(state, state ^ kWyXor);
}

template <typename Src>
uint64_t uint64(Src& next) {
  uint64_t hi = next();
  uint64_t lo = next();
  return (hi << 32) | lo;
}

template <typename Src>
int64_t int63(Src& next) {
  return static_cast<int64_t>(uint64(next) & 0x7fffffffffffffffULL);
}

template <typename Src>
int32_t int31n(Src& next, int32_t n) {
  const uint32_t un = static_cast<uint32_t>(n);
  uint64_t prod = uint64_t{static_cast<uint32_t>(next())} * un;
  uint32_t low = static_cast<uint32_t>(prod);
  if (low < un) {
    uint32_t thresh = static_cast<uint32_t>(-un) % un;
    while (low < thresh) {
      prod = uint64_t{static_cast<uint32_t>(next())} * un;
      low = static_cast<uint32_t>(prod);
    }
  }
  return static_cast<int32_t>(prod >> 32);
}

template <typename Src>
int64_t int63n(Src& next, int64_t n) {
  if ((n & (n - 1)) == 0) return int63(next) & (n - 1);
  const uint64_t un = static_cast<uint64_t>(n);
  const int64_t max = static_cast<int64_t>((uint64_t{1} << 63) - 1 - ((uint64_t{1} << 63) % un));
  int64_t v = int63(next);
  while (v > max) v = int63(next);
  return v % n;
}

template <typename Src>
size_t read(Src& next, std::span<uint8_t> buf) {
  const size_t total = buf.size();
  if (total == 0) return 0;
  uint64_t state = static_cast<uint32_t>(next());
  size_t pos = 0;
  for (; total - pos >= 8; pos += 8) {
    uint64_t v = wyrandStep(state);
    for (int b = 0; b < 8; b++) buf[pos + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  for (size_t r = total - pos; r > 0; r--, pos++) {
    buf[pos] = static_cast<uint8_t>(wyrandStep(state) >> (8 * r));
  }
  return total;
}

}  // namespace detail
}  // namespace basekit::fastrand
