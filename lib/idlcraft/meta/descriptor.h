// Structure descriptions: `TypeMeta`, `FieldMeta` and `StructMeta` describe a
// record type field by field for the reflective codec (registry.h). They are
// records themselves and travel in the binary protocol like any other.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/idlcraft/meta/record.h"
#include "lib/idlcraft/meta/types.h"

namespace idlcraft::meta {

// The type of a field, of a map's keys and values, or of list/set elements.
struct TypeMeta {
  meta::TTypeID TypeID = meta::TTypeID::STOP;
  std::shared_ptr<meta::TypeMeta> KeyType;    // a map's keys
  std::shared_ptr<meta::TypeMeta> ValueType;  // a map's values, a list's or set's elements

  meta::TTypeID GetTypeID() const { return TypeID; }
  const std::shared_ptr<meta::TypeMeta>& GetKeyType() const { return KeyType; }
  const std::shared_ptr<meta::TypeMeta>& GetValueType() const { return ValueType; }
  bool IsSetKeyType() const { return KeyType != nullptr; }
  bool IsSetValueType() const { return ValueType != nullptr; }
  std::string String() const;
};

struct FieldMeta {
  int16_t FieldID = 0;
  std::string Name;
  TRequiredness Requiredness = TRequiredness::DEFAULT;
  std::shared_ptr<meta::TypeMeta> FieldType;

  int16_t GetFieldID() const { return FieldID; }
  const std::string& GetName() const { return Name; }
  TRequiredness GetRequiredness() const { return Requiredness; }
  const std::shared_ptr<meta::TypeMeta>& GetFieldType() const { return FieldType; }
  bool IsSetFieldType() const { return FieldType != nullptr; }
  std::string String() const;
};

struct StructMeta {
  std::string Name;
  std::string Category;  // "struct"; exactly "union" turns on the union rule when written
  std::vector<std::shared_ptr<meta::FieldMeta>> Fields;

  const std::string& GetName() const { return Name; }
  const std::string& GetCategory() const { return Category; }
  const std::vector<std::shared_ptr<meta::FieldMeta>>& GetFields() const { return Fields; }
  std::string String() const;
};

std::shared_ptr<TypeMeta> NewTypeMeta();
std::shared_ptr<FieldMeta> NewFieldMeta();
std::shared_ptr<StructMeta> NewStructMeta();

// Null-safe text forms ("<nil>" for null).
std::string String(const TypeMeta* v);
std::string String(const FieldMeta* v);
std::string String(const StructMeta* v);

// The field access tables of the three description records.
const RecordType& TypeMetaRecord();
const RecordType& FieldMetaRecord();
const RecordType& StructMetaRecord();

// ---- codec templates that need TypeMeta ----

template <typename S>
convoy::Error ValueCodec<S, std::enable_if_t<internal::kIsScalar<S>>>::Read(const convoy::Context& ctx, Protocol& p,
                                                                            const TypeMeta& tm, S& out, int) {
  return internal::readScalar(ctx, p, tm.TypeID, out);
}

template <typename S>
convoy::Error ValueCodec<S, std::enable_if_t<internal::kIsScalar<S>>>::Write(const convoy::Context& ctx, Protocol& p,
                                                                             const TypeMeta& tm, const S& v) {
  return internal::writeScalar(ctx, p, tm.TypeID, v);
}

template <typename R>
convoy::Error ValueCodec<std::shared_ptr<R>>::Read(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm,
                                                   V& out, int depth) {
  if (tm.TypeID != TTypeID::STRUCT) {
    Fatal("cannot decode " + String(tm.TypeID) + " into a record reference");
  }
  const StructEntry* e = LookupEntry(typeid(R));
  if (e == nullptr) Fatal("type not registered: " + TypeNameOf(typeid(R)));
  std::shared_ptr<R> rec = std::static_pointer_cast<R>(NewRecord(*e));
  CONVOY_TRY(ReadRecord(ctx, p, *e, rec.get(), depth + 1));
  out = std::move(rec);
  return {};
}

template <typename R>
convoy::Error ValueCodec<std::shared_ptr<R>>::Write(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm,
                                                    const V& v) {
  if (tm.TypeID != TTypeID::STRUCT) {
    Fatal("cannot encode a record reference as " + String(tm.TypeID));
  }
  const StructEntry* e = LookupEntry(typeid(R));
  if (e == nullptr) Fatal("type not registered: " + TypeNameOf(typeid(R)));
  return WriteRecord(ctx, p, *e, v.get());
}

template <typename E>
convoy::Error ValueCodec<std::vector<E>, std::enable_if_t<!std::is_same_v<E, uint8_t>>>::Read(
    const convoy::Context& ctx, Protocol& p, const TypeMeta& tm, V& out, int depth) {
  if (tm.TypeID != TTypeID::LIST && tm.TypeID != TTypeID::SET) {
    Fatal("cannot decode " + String(tm.TypeID) + " into a list field");
  }
  if (tm.ValueType == nullptr) Fatal("list description without an element type");
  const bool isSet = tm.TypeID == TTypeID::SET;
  auto header = isSet ? p.ReadSetBegin(ctx) : p.ReadListBegin(ctx);
  if (!header) return header.error();
  V list;
  list.reserve(internal::reserveBound(p, header->size));
  for (int64_t i = 0; i < header->size; ++i) {
    E elem{};
    CONVOY_TRY(ValueCodec<E>::Read(ctx, p, *tm.ValueType, elem, depth));
    list.push_back(std::move(elem));
  }
  out = std::move(list);
  return isSet ? p.ReadSetEnd(ctx) : p.ReadListEnd(ctx);
}

template <typename E>
convoy::Error ValueCodec<std::vector<E>, std::enable_if_t<!std::is_same_v<E, uint8_t>>>::Write(
    const convoy::Context& ctx, Protocol& p, const TypeMeta& tm, const V& v) {
  if (tm.TypeID != TTypeID::LIST && tm.TypeID != TTypeID::SET) {
    Fatal("cannot encode a list field as " + String(tm.TypeID));
  }
  if (tm.ValueType == nullptr) Fatal("list description without an element type");
  const bool isSet = tm.TypeID == TTypeID::SET;
  auto size = static_cast<int64_t>(v.size());
  CONVOY_TRY(isSet ? p.WriteSetBegin(ctx, tm.ValueType->TypeID, size)
                   : p.WriteListBegin(ctx, tm.ValueType->TypeID, size));
  for (const E& elem : v) CONVOY_TRY(ValueCodec<E>::Write(ctx, p, *tm.ValueType, elem));
  return isSet ? p.WriteSetEnd(ctx) : p.WriteListEnd(ctx);
}

template <typename K, typename M>
convoy::Error ValueCodec<std::map<K, M>>::Read(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm, V& out,
                                               int depth) {
  if (tm.TypeID != TTypeID::MAP) Fatal("cannot decode " + String(tm.TypeID) + " into a map field");
  if (tm.KeyType == nullptr || tm.ValueType == nullptr) Fatal("map description without key or value type");
  CONVOY_ASSIGN_OR_RETURN(MapHeader header, p.ReadMapBegin(ctx));
  V map;
  for (int64_t i = 0; i < header.size; ++i) {
    K key{};
    CONVOY_TRY(ValueCodec<K>::Read(ctx, p, *tm.KeyType, key, depth));
    M value{};
    CONVOY_TRY(ValueCodec<M>::Read(ctx, p, *tm.ValueType, value, depth));
    map[std::move(key)] = std::move(value);  // a repeated key keeps the last value
  }
  out = std::move(map);
  return p.ReadMapEnd(ctx);
}

template <typename K, typename M>
convoy::Error ValueCodec<std::map<K, M>>::Write(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm,
                                                const V& v) {
  if (tm.TypeID != TTypeID::MAP) Fatal("cannot encode a map field as " + String(tm.TypeID));
  if (tm.KeyType == nullptr || tm.ValueType == nullptr) Fatal("map description without key or value type");
  CONVOY_TRY(p.WriteMapBegin(ctx, tm.KeyType->TypeID, tm.ValueType->TypeID, static_cast<int64_t>(v.size())));
  for (const auto& [key, value] : v) {
    CONVOY_TRY(ValueCodec<K>::Write(ctx, p, *tm.KeyType, key));
    CONVOY_TRY(ValueCodec<M>::Write(ctx, p, *tm.ValueType, value));
  }
  return p.WriteMapEnd(ctx);
}

}  // namespace idlcraft::meta
