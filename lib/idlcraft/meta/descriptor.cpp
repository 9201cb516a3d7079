#include "lib/idlcraft/meta/descriptor.h"

namespace idlcraft::meta {

std::shared_ptr<TypeMeta> NewTypeMeta() { return std::make_shared<TypeMeta>(); }
std::shared_ptr<FieldMeta> NewFieldMeta() { return std::make_shared<FieldMeta>(); }
std::shared_ptr<StructMeta> NewStructMeta() { return std::make_shared<StructMeta>(); }

const RecordType& TypeMetaRecord() {
  static const RecordType t = RecordBuilder<TypeMeta>("meta.TypeMeta")
                                  .Field("TypeID", &TypeMeta::TypeID)
                                  .Field("KeyType", &TypeMeta::KeyType)
                                  .Field("ValueType", &TypeMeta::ValueType)
                                  .Build(NewTypeMeta);
  return t;
}

const RecordType& FieldMetaRecord() {
  static const RecordType t = RecordBuilder<FieldMeta>("meta.FieldMeta")
                                  .Field("FieldID", &FieldMeta::FieldID)
                                  .Field("Name", &FieldMeta::Name)
                                  .Field("Requiredness", &FieldMeta::Requiredness)
                                  .Field("FieldType", &FieldMeta::FieldType)
                                  .Build(NewFieldMeta);
  return t;
}

const RecordType& StructMetaRecord() {
  static const RecordType t = RecordBuilder<StructMeta>("meta.StructMeta")
                                  .Field("Name", &StructMeta::Name)
                                  .Field("Category", &StructMeta::Category)
                                  .Field("Fields", &StructMeta::Fields)
                                  .Build(NewStructMeta);
  return t;
}

std::string TypeMeta::String() const { return RecordString(TypeMetaRecord(), this, "TypeMeta"); }
std::string FieldMeta::String() const { return RecordString(FieldMetaRecord(), this, "FieldMeta"); }
std::string StructMeta::String() const { return RecordString(StructMetaRecord(), this, "StructMeta"); }
std::string String(const TypeMeta* v) { return v ? v->String() : "<nil>"; }
std::string String(const FieldMeta* v) { return v ? v->String() : "<nil>"; }
std::string String(const StructMeta* v) { return v ? v->String() : "<nil>"; }

}  // namespace idlcraft::meta
