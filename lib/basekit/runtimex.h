// Processor index and count for picking shards, and unaligned little-endian
// loads for the hashes.
#pragma once

#include <cstdint>
#include <bit>
#include <cstring>

namespace basekit {

// The number of processors this process may run on in parallel, read once
// when the process starts.
int ProcessorCount();

// The index of the processor slot the calling thread runs on right now, in
// [0, ProcessorCount()). The thread may move right after the call: use it to
// spread contention, never as an identity.
int Pid();

// The 8, 4 or 2 bytes at `p` (any alignment) as a little-endian number.
inline uint64_t ReadUnaligned64(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}
inline uint64_t ReadUnaligned32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}
inline uint64_t ReadUnaligned16(const void* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
  return v;
}

}  // namespace basekit
