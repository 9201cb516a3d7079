// The structure registry and its reflective codec: record types are
// registered with their creator and their encoded `StructMeta`, and any
// registered record is then read and written through a `Protocol` by walking
// that description.
//
//   // at start-up, once per record type:
//   idlcraft::meta::RegisterStruct(MyRecordType(), kMyRecordDescriptionBytes);
//   // later:
//   auto s = idlcraft::meta::AsStruct(record.get());     // Result<std::unique_ptr<Struct>>
//   CONVOY_TRY((*s)->Write(ctx, proto));
//   CONVOY_TRY(idlcraft::meta::Unmarshal(bytes, record.get()));
#pragma once

#include <memory>
#include <span>
#include <string>
#include <typeindex>

#include "lib/idlcraft/meta/descriptor.h"
#include "lib/idlcraft/meta/protocol.h"
#include "lib/idlcraft/meta/record.h"

namespace idlcraft::meta {

// A registry entry: the type's description, its access table and creator.
struct StructEntry {
  StructMeta meta;
  const RecordType* access = nullptr;
  std::string refName;  // "*pkg.Name", the name messages use
};

// Registers the record type of `access`, decoding its description from the
// binary encoding of one StructMeta. Every failure ends the process:
// "already registered: %T", a description whose field count differs from the
// record's, or the decoding error.
void RegisterStruct(const RecordType& access, std::span<const uint8_t> description);

// The registered entry of a record type, or nullptr.
const StructEntry* LookupEntry(std::type_index type);

// A registered record seen as a `Struct`; borrows the record.
class Instance final : public Struct {
 public:
  Instance(const StructEntry& entry, void* rec) : entry_(&entry), rec_(rec) {}
  convoy::Error Read(const convoy::Context& ctx, Protocol& p) override;
  convoy::Error Write(const convoy::Context& ctx, Protocol& p) override;

 private:
  const StructEntry* entry_;
  void* rec_;
};

convoy::Result<std::unique_ptr<Struct>> AsStruct(std::type_index type, void* rec);

// Wraps a record of a registered type, or fails with "unregistered type: %s".
template <typename T>
convoy::Result<std::unique_ptr<Struct>> AsStruct(T* rec) {
  return AsStruct(typeid(T), static_cast<void*>(rec));
}

convoy::Error Unmarshal(std::span<const uint8_t> bytes, std::type_index type, void* rec);

// Decodes one record from its binary encoding into `*rec`. Bytes after the
// record are not looked at; fields the input lacks keep their values.
template <typename T>
convoy::Error Unmarshal(std::span<const uint8_t> bytes, T* rec) {
  return Unmarshal(bytes, typeid(T), static_cast<void*>(rec));
}

}  // namespace idlcraft::meta
