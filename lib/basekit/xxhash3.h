// 64-bit XXH3 with seed 0 and the default secret, for consistent hashing.
// The long-input loop runs on AVX2 or SSE2 registers when the processor has them.
//
//   uint64_t h = basekit::xxhash3::HashString("node-7#3");
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace basekit::xxhash3 {

uint64_t Hash(std::span<const uint8_t> data);
uint64_t HashString(std::string_view s);

// The stripe loops of the long path; all compute the same value.
enum class AccumVariant { kScalar, kSSE2, kAVX2 };

namespace detail {
// Hash with the long path forced onto one loop (tests and benchmarks).
uint64_t hashWith(const uint8_t* p, size_t len, AccumVariant v);
// The loop chosen at start-up from the processor's features.
AccumVariant chosenVariant();
bool avx2Usable();
bool sse2Usable();
}  // namespace detail

}  // namespace basekit::xxhash3
