// The v3 agent datagram: a MessagePack array of six-string entries written
// only in the 16-bit header forms, the value and tag texts, the validity rule
// and the tag-set hash.
//
//   v3::Buffer d = v3::newDatagram();                 // 3 reserved header bytes
//   v3::marshalEntry(d, "a.b", "rate", v3::kRateCounter, 3, 0, "", {}, {});
//   v3::FillArrayHeader(d, 0, 1);
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace metrics::v3 {

using Buffer = std::string;

// Kinds of values (0 is never used; 1 is a value with no measure applied).
enum mType : int { kUnset = 1, kCounter = 2, kTimer = 3, kRateCounter = 4, kStore = 5, kMeter = 6 };
std::string_view String(mType t);

void AppendArrayHeader(Buffer& b, uint16_t n);
void FillArrayHeader(Buffer& b, size_t pos, uint16_t n);
void AppendStringHeader(Buffer& b, uint16_t n);
void FillStringHeader(Buffer& b, size_t pos, uint16_t n);
void AppendString(Buffer& b, std::string_view s);

size_t int64StrSize(int64_t n);
void appendInt64(Buffer& b, int64_t n);
// The value text of value + valuef, with its string header.
void appendFloat64WithSize(Buffer& b, double x);
// The value text alone (whole numbers as integers, else the shortest positional form).
std::string valueText(int64_t value, double valuef);

// 1 to 255 bytes, every byte below 0x80.
bool isValidString(std::string_view s);

struct T {
  std::string Name;
  std::string Value;
};
// Valid tags as name=value joined by "|".
void appendTags(Buffer& b, std::span<const T> tags);
// "|" when the buffer is not empty, then name=value, unchecked.
void appendTagsWithoutValidationByRaw(Buffer& b, std::string_view name, std::string_view value);

// 32-bit FNV-1a over the UTF-8 characters of the texts (an invalid byte counts
// as U+FFFD).
inline constexpr uint32_t hashNew() { return 0x811C9DC5u; }
uint32_t hashAdd(uint32_t h, std::string_view text);

// One entry: "emit", the kind, the full name ("." suffix when set), the value
// text, the tag text (global tags, then the declared tags in order) and "".
void marshalEntry(Buffer& b, std::string_view fullName, std::string_view suffix, mType kind, int64_t value,
                  double valuef, std::string_view globalTags, std::span<const std::string> tagNames,
                  std::span<const std::string> tagValues);

// A datagram buffer from the pool, holding the 3 reserved header bytes.
Buffer newDatagram();
void putDatagram(Buffer b);

}  // namespace metrics::v3
