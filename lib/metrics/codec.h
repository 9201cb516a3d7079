// Primitives of the flat metrics wire codec: little-endian encoders and
// fill-back writers, length-prefixed strings and doubles, the tag list, 32-bit
// FNV-1a hashes, the name and tag-value checks (16 bytes per step where the
// processor has SSSE3), pooled scratch buffers and the codec's errors.
//
//   std::string buf;
//   flat::EncodeStr(buf, "cpu");                 // 03 00 00 00 'c' 'p' 'u'
//   flat::IsValidName("cpu.usage_total");        // true
//   uint32_t h = flat::Fnv32a({"cpu"});
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/error.h"

namespace metrics::flat {

using Buffer = std::string;

extern const convoy::Error ErrTooLargeMessage;          // "too_large_message"
extern const convoy::Error ErrTooManyFields;            // "too_many_fields"
extern const convoy::Error ErrTooManyValues;            // "too_many_values"
extern const convoy::Error ErrFieldCountNotMatch;       // "field_count_not_match"
extern const convoy::Error ErrNoEnoughBytesForArray;    // "no_enough_bytes_for_a_string_array"
extern const convoy::Error ErrInvalidString;            // "invalid string"
extern const convoy::Error ErrHeaderTooShort;           // "message header is empty or too short"
extern const convoy::Error ErrUnknownMagicNumber;       // "unknown_magic_number"
extern const convoy::Error ErrDestNotClean;             // "dest bytes is not clean"
extern const convoy::Error ErrUnsupportedCodecVersion;  // "unsupported_codec_version"
extern const convoy::Error ErrDecodeBodyHeader;         // "failed_to_decode_body_header"
extern const convoy::Error ErrNoEnoughBytesForString;   // "no_enough_bytes_for_a_string"
extern const convoy::Error ErrTooManyStrings;           // "too_many_strings_in_the_array"
extern const convoy::Error ErrSocketNotInit;            // "socket_does_not_init"
extern const convoy::Error ErrNilConn;                  // "nil_conn_in_agentWriter"
extern const convoy::Error ErrFieldIdxNotMatch;         // "field_idx_and_value_not_match"
extern const convoy::Error ErrMetricHeaderMissing;      // "metric_header_missing"

using MType = int8_t;

struct Field {
  std::string Name;
  int8_t VType = 0;
};

struct Tag {
  std::string Key;
  std::string Value;
};

// A tag list; sorts by key (values are not compared).
struct Tags : std::vector<Tag> {
  using std::vector<Tag>::vector;
  size_t Len() const { return size(); }
  bool Less(size_t i, size_t j) const { return (*this)[i].Key < (*this)[j].Key; }
  void Swap(size_t i, size_t j) { std::swap((*this)[i], (*this)[j]); }
  // 32-bit string count, then key and value of each tag.
  Buffer& Encode(Buffer& buf) const;
};

// An already encoded tag list.
using FlatStructure = std::string_view;

Buffer& EncodeInt8(Buffer& buf, int8_t v);
Buffer& EncodeInt32(Buffer& buf, int32_t v);
Buffer& EncodeInt64(Buffer& buf, int64_t v);
Buffer& EncodeUInt64(Buffer& buf, uint64_t v);
Buffer& EncodeStr(Buffer& buf, std::string_view s);
Buffer& EncodeDoubleV3(Buffer& buf, double v);
Buffer& EncodeFloatArrayV3(Buffer& buf, std::span<const double> vs);
inline size_t SizeOfVStr(std::string_view s) { return s.size() + 4; }

void FillBackInt8(Buffer& buf, size_t pos, int8_t v);
void FillBackInt32(Buffer& buf, size_t pos, int32_t v);
void FillBackInt64(Buffer& buf, size_t pos, int64_t v);
uint32_t DecodeUint32(std::string_view buf);

inline constexpr uint32_t kFnvOffset32 = 2166136261u;
inline constexpr uint32_t kFnvPrime32 = 16777619u;

uint32_t Fnv32a(std::initializer_list<std::string_view> texts);
uint32_t Fnv32a(std::span<const std::string_view> texts);
uint32_t ComputeHashcode(uint32_t hash, std::span<const Tag> tags);
uint32_t Fnv32aTags(std::span<const Tag> tags);
// Continues the hash over raw bytes.
uint32_t fnvAppend(uint32_t hash, std::string_view bytes);

bool IsValidName(std::string_view s);
inline bool IsValidString(std::string_view s) { return IsValidName(s); }
bool IsValidTagValue(std::string_view s);

// The two ways of checking a text against a class, exposed so tests can hold
// them to each other. `names` picks the name class, else the tag-value class.
bool checkScalar(std::string_view s, bool names);
bool checkSimd(std::string_view s, bool names);  // falls back to scalar without SSSE3
bool hasSSSE3();

// A pooled scratch buffer.
struct Packet {
  Buffer b;
};
using PacketPtr = std::unique_ptr<Packet>;
// A packet of `size` zero bytes (room for at least 256).
PacketPtr NewPacket(size_t size);
void PutPacket(PacketPtr p);

}  // namespace metrics::flat
