// The one runtime behind the 34 quota messages: each message declares a
// static table of its fields (number, names, kind, tag byte, member offset),
// and the functions here size, encode, decode, print, discard and compare
// any record through its table.
//
//   const MessageDesc& d = QuotaInfo::Desc();
//   int64_t n = internal::sizeOf(d, &info);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/platform/error.h"

namespace qgate::pb {

struct MessageDesc;

// How a field is held, written and read.
enum class Kind : uint8_t {
  kText,     // std::string, wire type 2
  kU64,      // uint64_t, varint
  kI64,      // int64_t, varint of the two's-complement pattern (no zigzag)
  kI32,      // int32_t, sign-extended to 64 bits
  kU32,      // uint32_t, zero-extended
  kEnum,     // a 32-bit enumeration, sign-extended to 64 bits
  kBool,     // bool, the byte 01 when true
  kMessage,  // std::unique_ptr<M>, absent or present
  kList,     // std::vector<M>, one field per element
};

// One named value of an enumeration.
struct EnumValue {
  int32_t value;
  std::string_view name;
};

// The value table of an enumeration, in schema order.
struct EnumTable {
  std::string_view name;  // "QuotaType"
  std::span<const EnumValue> values;

  // The value's name, or "" when the table has none.
  std::string_view NameOf(int32_t v) const {
    for (const auto& e : values)
      if (e.value == v) return e.name;
    return {};
  }
};

// Type-erased access to a member of message type M (filled in by
// `messageOps<M>()`), so a parent's table reaches its nested records.
struct MessageOps {
  const void* (*get)(const void* slot);  // unique_ptr<M>: the record or null
  void* (*ensure)(void* slot);           // unique_ptr<M>: the record, made when absent
  size_t (*count)(const void* slot);     // vector<M>: the element count
  const void* (*at)(const void* slot, size_t i);
  void* (*atMut)(void* slot, size_t i);
  void* (*append)(void* slot);           // vector<M>: a new empty element at the end
};

struct FieldDesc {
  int32_t number;
  Kind kind;
  uint8_t tag;                  // number << 3 | wire type; every tag is one byte
  uint32_t offset;              // the member within the record
  std::string_view member;      // record member: the name in wrong-wire-type errors
  std::string_view schemaName;  // the name in the text form
  const EnumTable* enumTable;   // kEnum
  const MessageDesc* sub;       // kMessage, kList
};

inline constexpr int kMaxFieldNumber = 15;

struct MessageDesc {
  std::string_view name;  // "AcquireRequest": the name in decoding errors
  int index;              // position in the schema file
  std::span<const FieldDesc> fields;  // ascending field number
  std::array<int8_t, kMaxFieldNumber + 1> byNumber;  // field index, -1 when undeclared
  uint32_t unknownOffset;  // XXX_unrecognized
  MessageOps ops;          // for members of this type in other messages

  const FieldDesc* Find(int32_t number) const {
    if (number <= 0 || number > kMaxFieldNumber) return nullptr;
    int i = byNumber[size_t(number)];
    return i < 0 ? nullptr : &fields[size_t(i)];
  }
};

// The field-index table of a message, computed at compile time.
template <size_t N>
constexpr std::array<int8_t, kMaxFieldNumber + 1> indexByNumber(const std::array<FieldDesc, N>& fields) {
  std::array<int8_t, kMaxFieldNumber + 1> idx{};
  for (auto& i : idx) i = -1;
  for (size_t i = 0; i < N; ++i) idx[size_t(fields[i].number)] = int8_t(i);
  return idx;
}
constexpr std::array<int8_t, kMaxFieldNumber + 1> indexByNumber(const std::array<FieldDesc, 0>&) {
  std::array<int8_t, kMaxFieldNumber + 1> idx{};
  for (auto& i : idx) i = -1;
  return idx;
}

template <typename M>
constexpr MessageOps messageOps() {
  return MessageOps{
      [](const void* slot) -> const void* { return static_cast<const std::unique_ptr<M>*>(slot)->get(); },
      [](void* slot) -> void* {
        auto& p = *static_cast<std::unique_ptr<M>*>(slot);
        if (!p) p = std::make_unique<M>();
        return p.get();
      },
      [](const void* slot) -> size_t { return static_cast<const std::vector<M>*>(slot)->size(); },
      [](const void* slot, size_t i) -> const void* { return &(*static_cast<const std::vector<M>*>(slot))[i]; },
      [](void* slot, size_t i) -> void* { return &(*static_cast<std::vector<M>*>(slot))[i]; },
      [](void* slot) -> void* { return &static_cast<std::vector<M>*>(slot)->emplace_back(); },
  };
}

namespace internal {

// Every function takes the message's table and its record; a null record is
// an absent message.
int64_t sizeOf(const MessageDesc& d, const void* rec);
// Writes the encoding so that it ends at buf + len and returns its length;
// fails with ErrShortBuffer (writing nothing before buf) when len is short.
convoy::Result<int64_t> marshalToSizedBuffer(const MessageDesc& d, const void* rec, uint8_t* buf, int64_t len);
convoy::Result<std::vector<uint8_t>> marshal(const MessageDesc& d, const void* rec);
convoy::Error unmarshal(const MessageDesc& d, void* rec, const uint8_t* data, size_t n);
std::string textOf(const MessageDesc& d, const void* rec);
void discardUnknown(const MessageDesc& d, void* rec);
// Field-by-field equality, unknown bytes included (tests and checks).
bool equal(const MessageDesc& d, const void* a, const void* b);

}  // namespace internal
}  // namespace qgate::pb
