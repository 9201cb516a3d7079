#include "lib/basekit/xxhash3.h"

#include <cpuid.h>
#include <emmintrin.h>
#include <immintrin.h>

#include "lib/basekit/hack.h"
#include "lib/basekit/runtimex.h"

namespace basekit::xxhash3 {

namespace {

constexpr uint64_t kPrime32_1 = 0x9E3779B1ULL;
constexpr uint64_t kPrime32_2 = 0x85EBCA77ULL;
constexpr uint64_t kPrime32_3 = 0xC2B2AE3DULL;
constexpr uint64_t kPrime64_1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kPrime64_2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kPrime64_3 = 0x165667B19E3779F9ULL;
constexpr uint64_t kPrime64_4 = 0x85EBCA77C2B2AE63ULL;
constexpr uint64_t kPrime64_5 = 0x27D4EB2F165667C5ULL;

constexpr size_t kStripeLen = 64;
constexpr size_t kSecretSize = 192;
constexpr size_t kStripesPerBlock = (kSecretSize - kStripeLen) / 8;  // 16
constexpr size_t kBlockLen = kStripeLen * kStripesPerBlock;           // 1024
constexpr size_t kLastStripeOffset = kSecretSize - kStripeLen - 7;    // 121

alignas(64) constexpr uint8_t kSecret[kSecretSize] = {
    0xb8, 0xfe, 0x6c, 0x39, 0x23, 0xa4, 0x4b, 0xbe, 0x7c, 0x01, 0x81, 0x2c, 0xf7, 0x21, 0xad, 0x1c,
    0xde, 0xd4, 0x6d, 0xe9, 0x83, 0x90, 0x97, 0xdb, 0x72, 0x40, 0xa4, 0xa4, 0xb7, 0xb3, 0x67, 0x1f,
    0xcb, 0x79, 0xe6, 0x4e, 0xcc, 0xc0, 0xe5, 0x78, 0x82, 0x5a, 0xd0, 0x7d, 0xcc, 0xff, 0x72, 0x21,
    0xb8, 0x08, 0x46, 0x74, 0xf7, 0x43, 0x24, 0x8e, 0xe0, 0x35, 0x90, 0xe6, 0x81, 0x3a, 0x26, 0x4c,
    0x3c, 0x28, 0x52, 0xbb, 0x91, 0xc3, 0x00, 0xcb, 0x88, 0xd0, 0x65, 0x8b, 0x1b, 0x53, 0x2e, 0xa3,
    0x71, 0x64, 0x48, 0x97, 0xa2, 0x0d, 0xf9, 0x4e, 0x38, 0x19, 0xef, 0x46, 0xa9, 0xde, 0xac, 0xd8,
    0xa8, 0xfa, 0x76, 0x3f, 0xe3, 0x9c, 0x34, 0x3f, 0xf9, 0xdc, 0xbb, 0xc7, 0xc7, 0x0b, 0x4f, 0x1d,
    0x8a, 0x51, 0xe0, 0x4b, 0xcd, 0xb4, 0x59, 0x31, 0xc8, 0x9f, 0x7e, 0xc9, 0xd9, 0x78, 0x73, 0x64,
    0xea, 0xc5, 0xac, 0x83, 0x34, 0xd3, 0xeb, 0xc3, 0xc5, 0x81, 0xa0, 0xff, 0xfa, 0x13, 0x63, 0xeb,
    0x17, 0x0d, 0xdd, 0x51, 0xb7, 0xf0, 0xda, 0x49, 0xd3, 0x16, 0x55, 0x26, 0x29, 0xd4, 0x68, 0x9e,
    0x2b, 0x16, 0xbe, 0x58, 0x7d, 0x47, 0xa1, 0xfc, 0x8f, 0xf8, 0xb8, 0xd1, 0x7a, 0xd0, 0x31, 0xce,
    0x45, 0xcb, 0x3a, 0x8f, 0x95, 0x16, 0x04, 0x28, 0xaf, 0xd7, 0xfb, 0xca, 0xbb, 0x4b, 0x40, 0x7e,
};

inline uint64_t sec64(size_t off) { return ReadUnaligned64(kSecret + off); }

inline uint64_t mix(uint64_t a, uint64_t b) {
  unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

inline uint64_t xxh64Avalanche(uint64_t h) {
  h ^= h >> 33;
  h *= kPrime64_2;
  h ^= h >> 29;
  h *= kPrime64_3;
  return h ^ (h >> 32);
}

inline uint64_t xxh3Avalanche(uint64_t h) {
  h ^= h >> 37;
  h *= 0x165667919E3779F9ULL;
  return h ^ (h >> 32);
}

inline uint64_t xxh3RRMXMX(uint64_t h, uint64_t len) {
  h ^= ((h << 49) | (h >> 15)) ^ ((h << 24) | (h >> 40));
  h *= 0x9FB21C651E98DF25ULL;
  h ^= (h >> 35) + len;
  h *= 0x9FB21C651E98DF25ULL;
  return h ^ (h >> 28);
}

inline uint64_t xxh3HashSmall(const uint8_t* p, size_t len) {
  if (len > 8) {
    uint64_t lo = ReadUnaligned64(p) ^ 0x6782737bea4239b9ULL;
    uint64_t hi = ReadUnaligned64(p + len - 8) ^ 0xaf56bc3b0996523aULL;
    return xxh3Avalanche(len + __builtin_bswap64(lo) + hi + mix(lo, hi));
  }
  if (len >= 4) {
    uint64_t in64 = ReadUnaligned32(p + len - 4) + (ReadUnaligned32(p) << 32);
    return xxh3RRMXMX(in64 ^ 0xc73ab174c5ecd5a2ULL, len);
  }
  if (len > 0) {
    uint32_t combined = (uint32_t{p[0]} << 16) | (uint32_t{p[len >> 1]} << 24) | uint32_t{p[len - 1]} |
                        (static_cast<uint32_t>(len) << 8);
    // The first avalanche step is a no-op on a 32-bit input.
    uint64_t h = uint64_t{combined ^ 0x87275a9bu};
    h *= kPrime64_2;
    h ^= h >> 29;
    h *= kPrime64_3;
    return h ^ (h >> 32);
  }
  return 0x2d06800538d394c2ULL;
}

inline uint64_t mix16(const uint8_t* p, size_t secOff) {
  return mix(ReadUnaligned64(p) ^ sec64(secOff), ReadUnaligned64(p + 8) ^ sec64(secOff + 8));
}

// --- Stripe loops -----------------------------------------------------------

void accumScalar(uint64_t* acc, const uint8_t* in, const uint8_t* secret, size_t stripes) {
  for (size_t s = 0; s < stripes; s++) {
    const uint8_t* p = in + s * kStripeLen;
    const uint8_t* k = secret + s * 8;
    for (int i = 0; i < 8; i++) {
      uint64_t data = ReadUnaligned64(p + 8 * i);
      uint64_t key = data ^ ReadUnaligned64(k + 8 * i);
      acc[i ^ 1] += data;
      acc[i] += (key & 0xffffffffULL) * (key >> 32);
    }
  }
}

void scrambleScalar(uint64_t* acc) {
  for (int i = 0; i < 8; i++) {
    uint64_t a = acc[i];
    a ^= a >> 47;
    a ^= sec64(kSecretSize - kStripeLen + 8 * i);
    acc[i] = a * kPrime32_1;
  }
}

void accumSSE2(uint64_t* acc, const uint8_t* in, const uint8_t* secret, size_t stripes) {
  __m128i a[4];
  for (int i = 0; i < 4; i++) a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc) + i);
  for (size_t s = 0; s < stripes; s++) {
    const auto* p = reinterpret_cast<const __m128i*>(in + s * kStripeLen);
    const auto* k = reinterpret_cast<const __m128i*>(secret + s * 8);
    for (int i = 0; i < 4; i++) {
      __m128i data = _mm_loadu_si128(p + i);
      __m128i key = _mm_xor_si128(data, _mm_loadu_si128(k + i));
      __m128i keyHi = _mm_shuffle_epi32(key, _MM_SHUFFLE(0, 3, 0, 1));
      __m128i product = _mm_mul_epu32(key, keyHi);
      __m128i swapped = _mm_shuffle_epi32(data, _MM_SHUFFLE(1, 0, 3, 2));
      a[i] = _mm_add_epi64(a[i], _mm_add_epi64(product, swapped));
    }
  }
  for (int i = 0; i < 4; i++) _mm_storeu_si128(reinterpret_cast<__m128i*>(acc) + i, a[i]);
}

void scrambleSSE2(uint64_t* acc) {
  const __m128i prime = _mm_set1_epi32(static_cast<int>(kPrime32_1));
  const auto* k = reinterpret_cast<const __m128i*>(kSecret + kSecretSize - kStripeLen);
  for (int i = 0; i < 4; i++) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc) + i);
    a = _mm_xor_si128(a, _mm_srli_epi64(a, 47));
    a = _mm_xor_si128(a, _mm_loadu_si128(k + i));
    // 64 x 32-bit multiply from two 32 x 32 products.
    __m128i hi = _mm_shuffle_epi32(a, _MM_SHUFFLE(0, 3, 0, 1));
    __m128i prodLo = _mm_mul_epu32(a, prime);
    __m128i prodHi = _mm_mul_epu32(hi, prime);
    a = _mm_add_epi64(prodLo, _mm_slli_epi64(prodHi, 32));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(acc) + i, a);
  }
}

__attribute__((target("avx2"))) void accumAVX2(uint64_t* acc, const uint8_t* in, const uint8_t* secret,
                                               size_t stripes) {
  __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc));
  __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc) + 1);
  for (size_t s = 0; s < stripes; s++) {
    const auto* p = reinterpret_cast<const __m256i*>(in + s * kStripeLen);
    const auto* k = reinterpret_cast<const __m256i*>(secret + s * 8);
    __m256i d0 = _mm256_loadu_si256(p), d1 = _mm256_loadu_si256(p + 1);
    __m256i k0 = _mm256_xor_si256(d0, _mm256_loadu_si256(k));
    __m256i k1 = _mm256_xor_si256(d1, _mm256_loadu_si256(k + 1));
    __m256i m0 = _mm256_mul_epu32(k0, _mm256_shuffle_epi32(k0, _MM_SHUFFLE(0, 3, 0, 1)));
    __m256i m1 = _mm256_mul_epu32(k1, _mm256_shuffle_epi32(k1, _MM_SHUFFLE(0, 3, 0, 1)));
    a0 = _mm256_add_epi64(a0, _mm256_add_epi64(m0, _mm256_shuffle_epi32(d0, _MM_SHUFFLE(1, 0, 3, 2))));
    a1 = _mm256_add_epi64(a1, _mm256_add_epi64(m1, _mm256_shuffle_epi32(d1, _MM_SHUFFLE(1, 0, 3, 2))));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc), a0);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc) + 1, a1);
}

__attribute__((target("avx2"))) void scrambleAVX2(uint64_t* acc) {
  const __m256i prime = _mm256_set1_epi32(static_cast<int>(kPrime32_1));
  const auto* k = reinterpret_cast<const __m256i*>(kSecret + kSecretSize - kStripeLen);
  for (int i = 0; i < 2; i++) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc) + i);
    a = _mm256_xor_si256(a, _mm256_srli_epi64(a, 47));
    a = _mm256_xor_si256(a, _mm256_loadu_si256(k + i));
    __m256i hi = _mm256_shuffle_epi32(a, _MM_SHUFFLE(0, 3, 0, 1));
    __m256i prodLo = _mm256_mul_epu32(a, prime);
    __m256i prodHi = _mm256_mul_epu32(hi, prime);
    a = _mm256_add_epi64(prodLo, _mm256_slli_epi64(prodHi, 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc) + i, a);
  }
}

// --- Feature flags ----------------------------------------------------------

bool detectAVX2() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  if (!(c & bit_OSXSAVE)) return false;
  unsigned xcrLo, xcrHi;
  __asm__("xgetbv" : "=a"(xcrLo), "=d"(xcrHi) : "c"(0));
  if ((xcrLo & 0x6) != 0x6) return false;  // XMM and YMM state enabled by the OS
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & bit_AVX2) != 0;
}

bool detectSSE2() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (d & bit_SSE2) != 0;
}

const bool kAVX2 = detectAVX2();
const bool kSSE2 = detectSSE2();

using AccumFn = void (*)(uint64_t*, const uint8_t*, const uint8_t*, size_t);
using ScrambleFn = void (*)(uint64_t*);

uint64_t hashLong(const uint8_t* p, size_t len, AccumFn accum, ScrambleFn scramble) {
  alignas(32) uint64_t acc[8] = {kPrime32_3, kPrime64_1, kPrime64_2, kPrime64_3,
                                 kPrime64_4, kPrime32_2, kPrime64_5, kPrime32_1};
  const size_t blocks = (len - 1) / kBlockLen;
  for (size_t b = 0; b < blocks; b++) {
    accum(acc, p + b * kBlockLen, kSecret, kStripesPerBlock);
    scramble(acc);
  }
  const size_t rest = len - blocks * kBlockLen;  // 1 to 1024
  accum(acc, p + blocks * kBlockLen, kSecret, (rest - 1) / kStripeLen);
  accum(acc, p + len - kStripeLen, kSecret + kLastStripeOffset, 1);

  uint64_t result = len * kPrime64_1;
  for (int j = 0; j < 4; j++) {
    result += mix(acc[2 * j] ^ sec64(11 + 16 * j), acc[2 * j + 1] ^ sec64(11 + 16 * j + 8));
  }
  return xxh3Avalanche(result);
}

uint64_t hashLong(const uint8_t* p, size_t len, AccumVariant v);

inline uint64_t hashLarge(const uint8_t* p, size_t len, AccumVariant v) {
  if (len <= 128) {
    uint64_t acc = len * kPrime64_1;
    if (len > 32) {
      if (len > 64) {
        if (len > 96) {
          acc += mix16(p + 48, 96);
          acc += mix16(p + len - 64, 112);
        }
        acc += mix16(p + 32, 64);
        acc += mix16(p + len - 48, 80);
      }
      acc += mix16(p + 16, 32);
      acc += mix16(p + len - 32, 48);
    }
    acc += mix16(p, 0);
    acc += mix16(p + len - 16, 16);
    return xxh3Avalanche(acc);
  }
  if (len <= 240) {
    uint64_t acc = len * kPrime64_1;
    for (size_t i = 0; i < 8; i++) acc += mix16(p + 16 * i, 16 * i);
    acc = xxh3Avalanche(acc);
    const size_t rounds = len / 16;
    for (size_t i = 8; i < rounds; i++) acc += mix16(p + 16 * i, 16 * (i - 8) + 3);
    acc += mix16(p + len - 16, 119);
    return xxh3Avalanche(acc);
  }
  return hashLong(p, len, v);
}

void pick(AccumVariant v, AccumFn& accum, ScrambleFn& scramble) {
  switch (v) {
    case AccumVariant::kAVX2:
      accum = accumAVX2, scramble = scrambleAVX2;
      return;
    case AccumVariant::kSSE2:
      accum = accumSSE2, scramble = scrambleSSE2;
      return;
    case AccumVariant::kScalar:
      accum = accumScalar, scramble = scrambleScalar;
      return;
  }
}

uint64_t hashLong(const uint8_t* p, size_t len, AccumVariant v) {
  AccumFn accum = accumScalar;
  ScrambleFn scramble = scrambleScalar;
  pick(v, accum, scramble);
  return hashLong(p, len, accum, scramble);
}

const AccumVariant kChosen = kAVX2 ? AccumVariant::kAVX2 : (kSSE2 ? AccumVariant::kSSE2 : AccumVariant::kScalar);

}  // namespace

namespace detail {

bool avx2Usable() { return kAVX2; }
bool sse2Usable() { return kSSE2; }

AccumVariant chosenVariant() { return kChosen; }

uint64_t hashWith(const uint8_t* p, size_t len, AccumVariant v) {
  return len <= 16 ? xxh3HashSmall(p, len) : hashLarge(p, len, v);
}

}  // namespace detail

uint64_t Hash(std::span<const uint8_t> data) {
  const uint8_t* p = data.data();
  const size_t len = data.size();
  return len <= 16 ? xxh3HashSmall(p, len) : hashLarge(p, len, kChosen);
}

uint64_t HashString(std::string_view s) { return Hash(StringToBytes(s)); }

}  // namespace basekit::xxhash3
