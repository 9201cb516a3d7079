#include "lib/qgate/limiter/node_choice.h"

#include <xxhash.h>

namespace qgate::limiter {

uint64_t fnv1a64(std::string_view s) {
  uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

int32_t jumpHash(uint64_t key, int32_t buckets) {
  int64_t b = 0;
  int64_t j = 0;
  while (j >= 0 && j < buckets) {
    b = j;
    key = key * 2862933555777941757ULL + 1;
    // Double precision with the divisor formed in 64 bits, exactly as every
    // other client computes it.
    j = static_cast<int64_t>(static_cast<double>(b + 1) *
                             (static_cast<double>(int64_t{1} << 31) / static_cast<double>((key >> 33) + 1)));
  }
  return static_cast<int32_t>(b);
}

int32_t pickNode(std::string_view key, int32_t n, bool noConsistentHash) {
  if (noConsistentHash) {
    const auto h = static_cast<uint32_t>(XXH64(key.data(), key.size(), 0));
    return static_cast<int32_t>((h >> 1) % static_cast<uint32_t>(n));
  }
  return jumpHash(fnv1a64(key), n);
}

}  // namespace qgate::limiter
