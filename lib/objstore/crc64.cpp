#include "lib/objstore/crc64.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(CONVOY_HAVE_ISAL)
#include <isa-l/crc64.h>
#endif

namespace objstore {
namespace {

uint64_t reflect64(uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 64; ++i) {
    r = (r << 1) | (v & 1);
    v >>= 1;
  }
  return r;
}

// x^k mod P for the polynomial whose reflected form is `poly`, given in
// reflected form (bit j is the coefficient of x^(63-j)).
uint64_t xPowModReflected(uint64_t poly, unsigned k) {
  const uint64_t normal = reflect64(poly);
  uint64_t r = 1;
  for (unsigned i = 0; i < k; ++i) {
    const bool carry = (r >> 63) & 1;
    r <<= 1;
    if (carry) r ^= normal;
  }
  return reflect64(r);
}

// The raw (uncomplemented) register update, eight bytes per step.
uint64_t rawSlicing(const std::array<std::array<uint64_t, 256>, 8>& t, uint64_t crc,
                    const uint8_t* p, size_t n) {
  while (n > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    --n;
  }
  while (n >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);  // little-endian host
    crc ^= v;
    crc = t[7][crc & 0xFF] ^ t[6][(crc >> 8) & 0xFF] ^ t[5][(crc >> 16) & 0xFF] ^
          t[4][(crc >> 24) & 0xFF] ^ t[3][(crc >> 32) & 0xFF] ^ t[2][(crc >> 40) & 0xFF] ^
          t[1][(crc >> 48) & 0xFF] ^ t[0][crc >> 56];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
// Folding constants for carry-less multiplication: the low half of a 128-bit
// lane is the high-degree half of its polynomial, and a reflected product
// carries one extra factor x, hence the odd exponents.
struct ClmulKeys {
  uint64_t fold64lo, fold64hi;  // 512 bits ahead
  uint64_t fold48lo, fold48hi;
  uint64_t fold32lo, fold32hi;
  uint64_t fold16lo, fold16hi;
};

ClmulKeys makeKeys(uint64_t poly) {
  auto k = [&](unsigned e) { return xPowModReflected(poly, e); };
  return {k(575), k(511), k(447), k(383), k(319), k(255), k(191), k(127)};
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i keys, __m128i next) {
  const __m128i a = _mm_clmulepi64_si128(x, keys, 0x00);
  const __m128i b = _mm_clmulepi64_si128(x, keys, 0x11);
  return _mm_xor_si128(_mm_xor_si128(a, b), next);
}

// Raw register update over n >= 64 bytes; returns the register and leaves the
// unprocessed tail (< 16 bytes) to the caller through `consumed`.
__attribute__((target("pclmul,sse4.1"))) uint64_t rawClmul(
    const std::array<std::array<uint64_t, 256>, 8>& t, const ClmulKeys& k, uint64_t crc,
    const uint8_t* p, size_t n, size_t* consumed) {
  const __m128i* q = reinterpret_cast<const __m128i*>(p);
  __m128i x0 = _mm_loadu_si128(q + 0);
  __m128i x1 = _mm_loadu_si128(q + 1);
  __m128i x2 = _mm_loadu_si128(q + 2);
  __m128i x3 = _mm_loadu_si128(q + 3);
  // The register's start value joins the first eight bytes.
  x0 = _mm_xor_si128(x0, _mm_cvtsi64_si128(static_cast<long long>(crc)));
  size_t left = n - 64;
  q += 4;
  const __m128i k64 = _mm_set_epi64x(static_cast<long long>(k.fold64hi), static_cast<long long>(k.fold64lo));
  while (left >= 64) {
    x0 = fold(x0, k64, _mm_loadu_si128(q + 0));
    x1 = fold(x1, k64, _mm_loadu_si128(q + 1));
    x2 = fold(x2, k64, _mm_loadu_si128(q + 2));
    x3 = fold(x3, k64, _mm_loadu_si128(q + 3));
    q += 4;
    left -= 64;
  }
  const __m128i k48 = _mm_set_epi64x(static_cast<long long>(k.fold48hi), static_cast<long long>(k.fold48lo));
  const __m128i k32 = _mm_set_epi64x(static_cast<long long>(k.fold32hi), static_cast<long long>(k.fold32lo));
  const __m128i k16 = _mm_set_epi64x(static_cast<long long>(k.fold16hi), static_cast<long long>(k.fold16lo));
  __m128i x = fold(x0, k48, x3);
  x = fold(x1, k32, x);
  x = fold(x2, k16, x);
  while (left >= 16) {
    x = fold(x, k16, _mm_loadu_si128(q));
    ++q;
    left -= 16;
  }
  // The remaining 128 bits are congruent to everything so far; their CRC from
  // a zero register is the register of the whole.
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
  *consumed = n - left;
  return rawSlicing(t, 0, rest, 16);
}

bool cpuHasClmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}
#endif

}  // namespace

Crc64Table::Crc64Table(uint64_t poly, bool allowClmul)
    : Crc64Table(poly, allowClmul ? Crc64Path::kIsal : Crc64Path::kSlicing) {}

Crc64Table::Crc64Table(uint64_t poly, Crc64Path preferred) : poly_(poly) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint64_t c = i;
    for (int j = 0; j < 8; ++j) c = (c & 1) ? (c >> 1) ^ poly : c >> 1;
    slices_[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    uint64_t c = slices_[0][i];
    for (int s = 1; s < 8; ++s) {
      c = slices_[0][c & 0xFF] ^ (c >> 8);
      slices_[s][i] = c;
    }
  }
#if defined(CONVOY_HAVE_ISAL)
  // The library's kernels know only the ECMA-182 polynomial.
  if (preferred == Crc64Path::kIsal && poly == kECMAPoly) {
    path_ = Crc64Path::kIsal;
    return;
  }
#endif
#if defined(__x86_64__)
  if (preferred != Crc64Path::kSlicing && cpuHasClmul()) {
    path_ = Crc64Path::kClmul;
    const ClmulKeys keys = makeKeys(poly);
    std::memcpy(foldKeys_.data(), &keys, sizeof(keys));
  }
#else
  (void)preferred;
#endif
}

const char* Crc64Table::PathName() const {
  switch (path_) {
    case Crc64Path::kIsal: return "isa-l";
    case Crc64Path::kClmul: return "clmul";
    case Crc64Path::kSlicing: break;
  }
  return "slicing-by-8";
}

uint64_t Crc64Table::Update(uint64_t crc, const void* data, size_t n) const {
  const auto* p = static_cast<const uint8_t*>(data);
#if defined(CONVOY_HAVE_ISAL)
  // Takes and returns finished values, like this function.
  if (path_ == Crc64Path::kIsal) return n == 0 ? crc : crc64_ecma_refl(crc, p, n);
#endif
  uint64_t reg = ~crc;
#if defined(__x86_64__)
  if (path_ == Crc64Path::kClmul && n >= 64) {
    ClmulKeys keys;
    static_assert(sizeof(keys) == sizeof(foldKeys_));
    std::memcpy(&keys, foldKeys_.data(), sizeof(keys));
    size_t used = 0;
    reg = rawClmul(slices_, keys, reg, p, n, &used);
    p += used;
    n -= used;
  }
#endif
  return ~rawSlicing(slices_, reg, p, n);
}

const Crc64Table& ECMATable() {
  static const Crc64Table table(kECMAPoly);
  return table;
}

std::string digest::Sum(std::string b) const {
  for (int i = 7; i >= 0; --i) b.push_back(static_cast<char>((crc_ >> (8 * i)) & 0xFF));
  return b;
}

std::unique_ptr<digest> NewCRC(const Crc64Table& tab, uint64_t init) {
  return std::make_unique<digest>(tab, init);
}

namespace {

uint64_t gf2MatrixTimes(const uint64_t* mat, uint64_t vec) {
  uint64_t sum = 0;
  for (int i = 0; vec != 0; ++i, vec >>= 1) {
    if (vec & 1) sum ^= mat[i];
  }
  return sum;
}

void gf2MatrixSquare(uint64_t* square, const uint64_t* mat) {
  for (int n = 0; n < 64; ++n) square[n] = gf2MatrixTimes(mat, mat[n]);
}

}  // namespace

uint64_t CRC64Combine(uint64_t crc1, uint64_t crc2, uint64_t len2) {
  if (len2 == 0) return crc1;
  uint64_t even[64];
  uint64_t odd[64];
  odd[0] = kECMAPoly;
  uint64_t row = 1;
  for (int n = 1; n < 64; ++n) {
    odd[n] = row;
    row <<= 1;
  }
  gf2MatrixSquare(even, odd);  // two zero bits
  gf2MatrixSquare(odd, even);  // four zero bits
  do {
    gf2MatrixSquare(even, odd);
    if (len2 & 1) crc1 = gf2MatrixTimes(even, crc1);
    len2 >>= 1;
    if (len2 == 0) break;
    gf2MatrixSquare(odd, even);
    if (len2 & 1) crc1 = gf2MatrixTimes(odd, crc1);
    len2 >>= 1;
  } while (len2 != 0);
  return crc1 ^ crc2;
}

}  // namespace objstore
