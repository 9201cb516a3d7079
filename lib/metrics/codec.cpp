#include "lib/metrics/codec.h"

#include <immintrin.h>

#include <array>
#include <cstring>
#include <mutex>

namespace metrics::flat {

const convoy::Error ErrTooLargeMessage = convoy::Error::New("too_large_message");
const convoy::Error ErrTooManyFields = convoy::Error::New("too_many_fields");
const convoy::Error ErrTooManyValues = convoy::Error::New("too_many_values");
const convoy::Error ErrFieldCountNotMatch = convoy::Error::New("field_count_not_match");
const convoy::Error ErrNoEnoughBytesForArray = convoy::Error::New("no_enough_bytes_for_a_string_array");
const convoy::Error ErrInvalidString = convoy::Error::New("invalid string");
const convoy::Error ErrHeaderTooShort = convoy::Error::New("message header is empty or too short");
const convoy::Error ErrUnknownMagicNumber = convoy::Error::New("unknown_magic_number");
const convoy::Error ErrDestNotClean = convoy::Error::New("dest bytes is not clean");
const convoy::Error ErrUnsupportedCodecVersion = convoy::Error::New("unsupported_codec_version");
const convoy::Error ErrDecodeBodyHeader = convoy::Error::New("failed_to_decode_body_header");
const convoy::Error ErrNoEnoughBytesForString = convoy::Error::New("no_enough_bytes_for_a_string");
const convoy::Error ErrTooManyStrings = convoy::Error::New("too_many_strings_in_the_array");
const convoy::Error ErrSocketNotInit = convoy::Error::New("socket_does_not_init");
const convoy::Error ErrNilConn = convoy::Error::New("nil_conn_in_agentWriter");
const convoy::Error ErrFieldIdxNotMatch = convoy::Error::New("field_idx_and_value_not_match");
const convoy::Error ErrMetricHeaderMissing = convoy::Error::New("metric_header_missing");

namespace {

template <typename U>
void putLE(Buffer& buf, U v) {
  char b[sizeof(U)];
  for (size_t i = 0; i < sizeof(U); i++) b[i] = static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
  buf.append(b, sizeof(U));
}

template <typename U>
void fillLE(Buffer& buf, size_t pos, U v) {
  for (size_t i = 0; i < sizeof(U); i++) buf[pos + i] = static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
}

constexpr size_t kMaxInt32 = 2147483647;

struct CharClass {
  std::array<uint8_t, 128> table{};
  alignas(16) std::array<uint8_t, 16> bitmap{};
};

CharClass makeClass(std::string_view extra) {
  CharClass c;
  auto allow = [&](unsigned ch) {
    c.table[ch] = 1;
    c.bitmap[ch & 15] |= static_cast<uint8_t>(1u << (ch >> 4));
  };
  for (unsigned ch = 0; ch < 128; ch++) {
    if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) allow(ch);
  }
  for (char ch : extra) allow(static_cast<unsigned char>(ch));
  return c;
}

const CharClass kNames = makeClass("_-.%:/");
const CharClass kTagValues = makeClass(" !#$%&'+-./:;=?@[\\]^_`~");

bool scalarFrom(std::string_view s, size_t from, const CharClass& c) {
  for (size_t i = from; i < s.size(); i++) {
    unsigned char ch = static_cast<unsigned char>(s[i]);
    if (ch >= 0x80 || c.table[ch] != 1) return false;
  }
  return true;
}

__attribute__((target("ssse3"))) bool simdCheck(std::string_view s, const CharClass& c) {
  const __m128i bitmap = _mm_load_si128(reinterpret_cast<const __m128i*>(c.bitmap.data()));
  const __m128i bits = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m128i lowMask = _mm_set1_epi8(0x8F);  // low nibble; the top bit makes the lookup 0
  const __m128i nibble = _mm_set1_epi8(0x0F);
  size_t i = 0;
  for (; i + 16 <= s.size(); i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    __m128i row = _mm_shuffle_epi8(bitmap, _mm_and_si128(v, lowMask));
    __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
    __m128i mask = _mm_shuffle_epi8(bits, hi);
    __m128i ok = _mm_cmpeq_epi8(_mm_and_si128(row, mask), mask);
    if (_mm_movemask_epi8(ok) != 0xFFFF) return false;
  }
  // The tail with the same bitmap.
  for (; i < s.size(); i++) {
    unsigned char ch = static_cast<unsigned char>(s[i]);
    if (ch >= 0x80 || !(c.bitmap[ch & 15] & (1u << (ch >> 4)))) return false;
  }
  return true;
}

const bool kHasSSSE3 = __builtin_cpu_supports("ssse3");

bool check(std::string_view s, const CharClass& c) {
  if (s.size() < 16 || !kHasSSSE3) return scalarFrom(s, 0, c);
  return simdCheck(s, c);
}

struct PacketPool {
  std::mutex mu;
  std::vector<PacketPtr> free;
};
PacketPool& packets() {
  static PacketPool* p = new PacketPool;
  return *p;
}

}  // namespace

Buffer& EncodeInt8(Buffer& buf, int8_t v) {
  buf.push_back(static_cast<char>(v));
  return buf;
}
Buffer& EncodeInt32(Buffer& buf, int32_t v) {
  putLE(buf, static_cast<uint32_t>(v));
  return buf;
}
Buffer& EncodeInt64(Buffer& buf, int64_t v) {
  putLE(buf, static_cast<uint64_t>(v));
  return buf;
}
Buffer& EncodeUInt64(Buffer& buf, uint64_t v) {
  putLE(buf, v);
  return buf;
}
Buffer& EncodeStr(Buffer& buf, std::string_view s) {
  if (s.size() > kMaxInt32) s = s.substr(0, kMaxInt32);
  putLE(buf, static_cast<uint32_t>(s.size()));
  buf.append(s);
  return buf;
}
Buffer& EncodeDoubleV3(Buffer& buf, double v) {
  putLE(buf, static_cast<uint32_t>(8));
  uint64_t bitsOf;
  std::memcpy(&bitsOf, &v, 8);
  putLE(buf, bitsOf);
  return buf;
}
Buffer& EncodeFloatArrayV3(Buffer& buf, std::span<const double> vs) {
  if (vs.size() > kMaxInt32) vs = vs.first(kMaxInt32);
  putLE(buf, static_cast<uint32_t>(vs.size()));
  for (double v : vs) EncodeDoubleV3(buf, v);
  return buf;
}
Buffer& Tags::Encode(Buffer& buf) const {
  putLE(buf, static_cast<uint32_t>(size() * 2));
  for (const Tag& t : *this) {
    EncodeStr(buf, t.Key);
    EncodeStr(buf, t.Value);
  }
  return buf;
}

void FillBackInt8(Buffer& buf, size_t pos, int8_t v) { buf[pos] = static_cast<char>(v); }
void FillBackInt32(Buffer& buf, size_t pos, int32_t v) { fillLE(buf, pos, static_cast<uint32_t>(v)); }
void FillBackInt64(Buffer& buf, size_t pos, int64_t v) { fillLE(buf, pos, static_cast<uint64_t>(v)); }
uint32_t DecodeUint32(std::string_view buf) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(buf[static_cast<size_t>(i)]);
  return v;
}

uint32_t fnvAppend(uint32_t hash, std::string_view bytes) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= kFnvPrime32;
  }
  return hash;
}

uint32_t Fnv32a(std::span<const std::string_view> texts) {
  if (texts.empty()) return 0;
  uint32_t h = kFnvOffset32;
  for (auto t : texts) h = fnvAppend(h, t);
  return h;
}
uint32_t Fnv32a(std::initializer_list<std::string_view> texts) {
  return Fnv32a(std::span<const std::string_view>(texts.begin(), texts.size()));
}
uint32_t ComputeHashcode(uint32_t hash, std::span<const Tag> tags) {
  for (const Tag& t : tags) hash = fnvAppend(fnvAppend(hash, t.Key), t.Value);
  return hash;
}
uint32_t Fnv32aTags(std::span<const Tag> tags) { return tags.empty() ? 0 : ComputeHashcode(kFnvOffset32, tags); }

bool IsValidName(std::string_view s) {
  if (s.empty() || s.size() > 255) return false;
  return check(s, kNames);
}
bool IsValidTagValue(std::string_view s) {
  if (s.empty() || s.size() > 255) return false;
  if (s.front() == ' ' || s.back() == ' ') return false;
  return check(s, kTagValues);
}

bool checkScalar(std::string_view s, bool names) { return scalarFrom(s, 0, names ? kNames : kTagValues); }
bool checkSimd(std::string_view s, bool names) {
  if (!kHasSSSE3) return checkScalar(s, names);
  return simdCheck(s, names ? kNames : kTagValues);
}
bool hasSSSE3() { return kHasSSSE3; }

PacketPtr NewPacket(size_t size) {
  PacketPtr p;
  {
    PacketPool& pool = packets();
    std::lock_guard lock(pool.mu);
    if (!pool.free.empty()) {
      p = std::move(pool.free.back());
      pool.free.pop_back();
    }
  }
  if (!p) {
    p = std::make_unique<Packet>();
    p->b.reserve(256);
  }
  p->b.assign(size, '\0');
  return p;
}

void PutPacket(PacketPtr p) {
  if (!p) return;
  p->b.clear();
  PacketPool& pool = packets();
  std::lock_guard lock(pool.mu);
  pool.free.push_back(std::move(p));
}

}  // namespace metrics::flat
