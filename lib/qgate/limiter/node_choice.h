// Which service node serves a quota key: every client hashes the key the same
// way over the same sorted node list, so one key always reaches one node.
#pragma once

#include <cstdint>
#include <string_view>

namespace qgate::limiter {

// FNV-1a, 64 bits.
uint64_t fnv1a64(std::string_view s);
// Jump consistent hash of `key` over `buckets` (≥ 1) buckets.
int32_t jumpHash(uint64_t key, int32_t buckets);
// The node index for acquisitions: the jump hash of FNV-1a, or with
// `noConsistentHash` the low 32 bits of XXH64 (seed 0), halved, modulo n.
int32_t pickNode(std::string_view key, int32_t n, bool noConsistentHash);

}  // namespace qgate::limiter
