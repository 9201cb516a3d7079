#include "lib/idlcraft/parser/ast.h"

#include <mutex>

#include "lib/idlcraft/meta/binary_protocol.h"
#include "lib/idlcraft/meta/descriptor.h"
#include "lib/idlcraft/meta/registry.h"
#include "lib/idlcraft/meta/transport.h"
#include "lib/idlcraft/parser/descriptions.h"

namespace idlcraft::parser {

namespace {
const char* const kCategoryNames[] = {"Constant", "Bool", "Byte",   "I16",  "I32",    "I64",
                                      "Double",   "String", "Binary", "Map",  "List",   "Set",
                                      "Enum",     "Struct", "Union",  "Exception", "Typedef", "Service"};
const char* const kConstTypeNames[] = {"ConstDouble",     "ConstInt",  "ConstLiteral",
                                       "ConstIdentifier", "ConstList", "ConstMap"};
const char* const kFieldTypeNames[] = {"Default", "Required", "Optional"};

template <size_t N>
std::string nameOf(const char* const (&names)[N], int64_t v) {
  if (v < 0 || v >= static_cast<int64_t>(N)) return "<UNSET>";
  return names[v];
}

template <typename E>
convoy::Error scanAs(E& v, const meta::SqlValue& src) {
  int64_t n = 0;
  convoy::Error err = meta::ScanEnum(n, src);
  v = static_cast<E>(n);
  return err;
}
template <typename E>
meta::SqlValue valueOf(const E* v) {
  if (v == nullptr) return std::monostate{};
  return static_cast<int64_t>(*v);
}

const std::string kEmptyString;
}  // namespace

std::string String(Category v) { return nameOf(kCategoryNames, static_cast<int64_t>(v)); }
std::string String(ConstType v) { return nameOf(kConstTypeNames, static_cast<int64_t>(v)); }
std::string String(FieldType v) { return nameOf(kFieldTypeNames, static_cast<int64_t>(v)); }

convoy::Error Scan(Category& v, const meta::SqlValue& src) { return scanAs(v, src); }
convoy::Error Scan(ConstType& v, const meta::SqlValue& src) { return scanAs(v, src); }
convoy::Error Scan(FieldType& v, const meta::SqlValue& src) { return scanAs(v, src); }
meta::SqlValue Value(const Category* v) { return valueOf(v); }
meta::SqlValue Value(const ConstType* v) { return valueOf(v); }
meta::SqlValue Value(const FieldType* v) { return valueOf(v); }

Ref<Thrift> NewThrift() { return std::make_shared<Thrift>(); }
Ref<Include> NewInclude() { return std::make_shared<Include>(); }
Ref<Namespace> NewNamespace() { return std::make_shared<Namespace>(); }
Ref<Typedef> NewTypedef() { return std::make_shared<Typedef>(); }
Ref<Constant> NewConstant() { return std::make_shared<Constant>(); }
Ref<Enum> NewEnum() { return std::make_shared<Enum>(); }
Ref<EnumValue> NewEnumValue() { return std::make_shared<EnumValue>(); }
Ref<StructLike> NewStructLike() { return std::make_shared<StructLike>(); }
Ref<Field> NewField() { return std::make_shared<Field>(); }
Ref<Service> NewService() { return std::make_shared<Service>(); }
Ref<Function> NewFunction() { return std::make_shared<Function>(); }
Ref<Type> NewType() { return std::make_shared<Type>(); }
Ref<Reference> NewReference() { return std::make_shared<Reference>(); }
Ref<Annotation> NewAnnotation() { return std::make_shared<Annotation>(); }
Ref<ConstValue> NewConstValue() { return std::make_shared<ConstValue>(); }
Ref<ConstTypedValue> NewConstTypedValue() { return std::make_shared<ConstTypedValue>(); }
Ref<MapConstValue> NewMapConstValue() { return std::make_shared<MapConstValue>(); }
Ref<ConstValueExtra> NewConstValueExtra() {
  auto e = std::make_shared<ConstValueExtra>();
  e->Index = -1;
  return e;
}

const std::string& ConstTypedValue::GetLiteral() const { return Literal ? *Literal : kEmptyString; }
const std::string& ConstTypedValue::GetIdentifier() const { return Identifier ? *Identifier : kEmptyString; }
const std::vector<Ref<ConstValue>>& ConstTypedValue::GetList() const {
  static const std::vector<Ref<ConstValue>> empty;
  return List ? *List : empty;
}
const std::vector<Ref<MapConstValue>>& ConstTypedValue::GetMap() const {
  static const std::vector<Ref<MapConstValue>> empty;
  return Map ? *Map : empty;
}
int ConstTypedValue::CountSetFieldsConstTypedValue() const {
  return IsSetDouble() + IsSetInt() + IsSetLiteral() + IsSetIdentifier() + IsSetList() + IsSetMap();
}
const std::map<std::string, Category>& Thrift::GetName2Category() const {
  static const std::map<std::string, Category> empty;
  return Name2Category ? *Name2Category : empty;
}

const std::map<std::string, uint8_t, std::less<>>& BaseTypeCodes() {
  static const std::map<std::string, uint8_t, std::less<>> codes = {
      {"bool", 2},    {"byte", 3},   {"i8", 3},    {"i16", 6},   {"i32", 8},  {"i64", 10},
      {"string", 11}, {"binary", 18}, {"map", 13}, {"set", 14}, {"list", 15}, {"double", 4},
  };
  return codes;
}

// ---- field access tables, in declaration (= field id) order ----

#define IDL_RECORD(Fn, T, ...)                                                          \
  const meta::RecordType& Fn() {                                                        \
    static const meta::RecordType t = meta::RecordBuilder<T>("parser." #T) __VA_ARGS__ \
                                          .Build([] { return New##T(); });              \
    return t;                                                                           \
  }

IDL_RECORD(ReferenceRecord, Reference, .Field("Name", &Reference::Name).Field("Index", &Reference::Index))
IDL_RECORD(AnnotationRecord, Annotation, .Field("Key", &Annotation::Key).Field("Values", &Annotation::Values))
IDL_RECORD(TypeRecord, Type,
           .Field("Name", &Type::Name)
               .Field("KeyType", &Type::KeyType)
               .Field("ValueType", &Type::ValueType)
               .Field("CppType", &Type::CppType)
               .Field("Annotations", &Type::Annotations)
               .Field("Category", &Type::Category)
               .Field("Reference", &Type::Reference)
               .Field("IsTypedef", &Type::IsTypedef))
IDL_RECORD(NamespaceRecord, Namespace,
           .Field("Language", &Namespace::Language)
               .Field("Name", &Namespace::Name)
               .Field("Annotations", &Namespace::Annotations))
IDL_RECORD(TypedefRecord, Typedef,
           .Field("Type", &Typedef::Type)
               .Field("Alias", &Typedef::Alias)
               .Field("Annotations", &Typedef::Annotations)
               .Field("ReservedComments", &Typedef::ReservedComments))
IDL_RECORD(EnumValueRecord, EnumValue,
           .Field("Name", &EnumValue::Name)
               .Field("Value", &EnumValue::Value)
               .Field("Annotations", &EnumValue::Annotations)
               .Field("ReservedComments", &EnumValue::ReservedComments))
IDL_RECORD(EnumRecord, Enum,
           .Field("Name", &Enum::Name)
               .Field("Values", &Enum::Values)
               .Field("Annotations", &Enum::Annotations)
               .Field("ReservedComments", &Enum::ReservedComments))
IDL_RECORD(ConstValueExtraRecord, ConstValueExtra,
           .Field("IsEnum", &ConstValueExtra::IsEnum)
               .Field("Index", &ConstValueExtra::Index)
               .Field("Name", &ConstValueExtra::Name)
               .Field("Sel", &ConstValueExtra::Sel))
IDL_RECORD(ConstValueRecord, ConstValue,
           .Field("Type", &ConstValue::Type)
               .Field("TypedValue", &ConstValue::TypedValue)
               .Field("Extra", &ConstValue::Extra))
IDL_RECORD(MapConstValueRecord, MapConstValue,
           .Field("Key", &MapConstValue::Key).Field("Value", &MapConstValue::Value))
IDL_RECORD(ConstantRecord, Constant,
           .Field("Name", &Constant::Name)
               .Field("Type", &Constant::Type)
               .Field("Value", &Constant::Value)
               .Field("Annotations", &Constant::Annotations)
               .Field("ReservedComments", &Constant::ReservedComments))
IDL_RECORD(FieldRecord, Field,
           .Field("ID", &Field::ID)
               .Field("Name", &Field::Name)
               .Field("Requiredness", &Field::Requiredness)
               .Field("Type", &Field::Type)
               .Field("Default", &Field::Default)
               .Field("Annotations", &Field::Annotations)
               .Field("ReservedComments", &Field::ReservedComments))
IDL_RECORD(StructLikeRecord, StructLike,
           .Field("Category", &StructLike::Category)
               .Field("Name", &StructLike::Name)
               .Field("Fields", &StructLike::Fields)
               .Field("Annotations", &StructLike::Annotations)
               .Field("ReservedComments", &StructLike::ReservedComments))
IDL_RECORD(FunctionRecord, Function,
           .Field("Name", &Function::Name)
               .Field("Oneway", &Function::Oneway)
               .Field("Void", &Function::Void)
               .Field("FunctionType", &Function::FunctionType)
               .Field("Arguments", &Function::Arguments)
               .Field("Throws", &Function::Throws)
               .Field("Annotations", &Function::Annotations)
               .Field("ReservedComments", &Function::ReservedComments))
IDL_RECORD(ServiceRecord, Service,
           .Field("Name", &Service::Name)
               .Field("Extends", &Service::Extends)
               .Field("Functions", &Service::Functions)
               .Field("Annotations", &Service::Annotations)
               .Field("Reference", &Service::Reference)
               .Field("ReservedComments", &Service::ReservedComments))
// An included tree prints by its file name only, so that include cycles end.
IDL_RECORD(IncludeRecord, Include,
           .Field("Path", &Include::Path)
               .Field("Reference", &Include::Reference,
                      [](const Ref<Thrift>& t, std::string& out) {
                        out += t ? "Thrift(" + t->Filename + ")" : std::string("<nil>");
                      })
               .Field("Used", &Include::Used))
IDL_RECORD(ThriftRecord, Thrift,
           .Field("Filename", &Thrift::Filename)
               .Field("Includes", &Thrift::Includes)
               .Field("CppIncludes", &Thrift::CppIncludes)
               .Field("Namespaces", &Thrift::Namespaces)
               .Field("Typedefs", &Thrift::Typedefs)
               .Field("Constants", &Thrift::Constants)
               .Field("Enums", &Thrift::Enums)
               .Field("Structs", &Thrift::Structs)
               .Field("Unions", &Thrift::Unions)
               .Field("Exceptions", &Thrift::Exceptions)
               .Field("Services", &Thrift::Services)
               .Field("Name2Category", &Thrift::Name2Category))
IDL_RECORD(ConstTypedValueRecord, ConstTypedValue,
           .Field("Double", &ConstTypedValue::Double)
               .Field("Int", &ConstTypedValue::Int)
               .Field("Literal", &ConstTypedValue::Literal)
               .Field("Identifier", &ConstTypedValue::Identifier)
               .Field("List", &ConstTypedValue::List)
               .Field("Map", &ConstTypedValue::Map))

#undef IDL_RECORD

std::string Thrift::String() const { return meta::RecordString(ThriftRecord(), this, "Thrift"); }
std::string Include::String() const { return meta::RecordString(IncludeRecord(), this, "Include"); }
std::string Namespace::String() const { return meta::RecordString(NamespaceRecord(), this, "Namespace"); }
std::string Typedef::String() const { return meta::RecordString(TypedefRecord(), this, "Typedef"); }
std::string Constant::String() const { return meta::RecordString(ConstantRecord(), this, "Constant"); }
std::string Enum::String() const { return meta::RecordString(EnumRecord(), this, "Enum"); }
std::string EnumValue::String() const { return meta::RecordString(EnumValueRecord(), this, "EnumValue"); }
std::string StructLike::String() const { return meta::RecordString(StructLikeRecord(), this, "StructLike"); }
std::string Field::String() const { return meta::RecordString(FieldRecord(), this, "Field"); }
std::string Service::String() const { return meta::RecordString(ServiceRecord(), this, "Service"); }
std::string Function::String() const { return meta::RecordString(FunctionRecord(), this, "Function"); }
std::string Reference::String() const { return meta::RecordString(ReferenceRecord(), this, "Reference"); }
std::string Annotation::String() const { return meta::RecordString(AnnotationRecord(), this, "Annotation"); }
std::string ConstTypedValue::String() const {
  return meta::RecordString(ConstTypedValueRecord(), this, "ConstTypedValue");
}
std::string MapConstValue::String() const { return meta::RecordString(MapConstValueRecord(), this, "MapConstValue"); }
std::string ConstValueExtra::String() const {
  return meta::RecordString(ConstValueExtraRecord(), this, "ConstValueExtra");
}

// ---- structure descriptions ----

namespace {

using meta::TRequiredness;
using meta::TTypeID;
constexpr TRequiredness D = TRequiredness::DEFAULT;
constexpr TRequiredness O = TRequiredness::OPTIONAL;

// Wire shapes of the tree's fields: text, numbers, flags, records, lists and the one map.
enum class Shape { Text, I32, I64, Bool, Double, Record, ListOfRecords, ListOfTexts, NameMap };

struct FieldDesc {
  int16_t id;
  const char* name;
  TRequiredness req;
  Shape shape;
};

std::shared_ptr<meta::TypeMeta> typeMeta(TTypeID id, std::shared_ptr<meta::TypeMeta> key = nullptr,
                                         std::shared_ptr<meta::TypeMeta> value = nullptr) {
  auto t = meta::NewTypeMeta();
  t->TypeID = id;
  t->KeyType = std::move(key);
  t->ValueType = std::move(value);
  return t;
}

std::shared_ptr<meta::TypeMeta> typeOf(Shape s) {
  switch (s) {
    case Shape::Text: return typeMeta(TTypeID::STRING);
    case Shape::I32: return typeMeta(TTypeID::I32);
    case Shape::I64: return typeMeta(TTypeID::I64);
    case Shape::Bool: return typeMeta(TTypeID::BOOL);
    case Shape::Double: return typeMeta(TTypeID::DOUBLE);
    case Shape::Record: return typeMeta(TTypeID::STRUCT);
    case Shape::ListOfRecords: return typeMeta(TTypeID::LIST, nullptr, typeMeta(TTypeID::STRUCT));
    case Shape::ListOfTexts: return typeMeta(TTypeID::LIST, nullptr, typeMeta(TTypeID::STRING));
    case Shape::NameMap: return typeMeta(TTypeID::MAP, typeMeta(TTypeID::STRING), typeMeta(TTypeID::I32));
  }
  return nullptr;
}

std::vector<uint8_t> encode(const char* name, const char* category, std::initializer_list<FieldDesc> fields) {
  meta::StructMeta sm;
  sm.Name = name;
  sm.Category = category;
  for (const FieldDesc& f : fields) {
    auto fm = meta::NewFieldMeta();
    fm->FieldID = f.id;
    fm->Name = f.name;
    fm->Requiredness = f.req;
    fm->FieldType = typeOf(f.shape);
    sm.Fields.push_back(std::move(fm));
  }
  meta::MemoryTransport mem;
  meta::BinaryProtocol proto(mem);
  auto s = meta::AsStruct(&sm);
  if (!s) meta::Fatal(s.error().Text());
  if (convoy::Error err = (*s)->Write(convoy::Context(), proto)) meta::Fatal(err.Text());
  return mem.Bytes();
}

using S = Shape;

}  // namespace

const std::vector<std::pair<std::string, std::vector<uint8_t>>>& SyntaxTreeDescriptions() {
  static const std::vector<std::pair<std::string, std::vector<uint8_t>>> descs = [] {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> d;
    auto add = [&](const char* name, const char* category, std::initializer_list<FieldDesc> fields) {
      d.emplace_back(name, encode(name, category, fields));
    };
    add("Reference", "struct", {{1, "Name", D, S::Text}, {2, "Index", D, S::I32}});
    add("Annotation", "struct", {{1, "Key", D, S::Text}, {2, "Values", D, S::ListOfTexts}});
    add("Type", "struct",
        {{1, "Name", D, S::Text},
         {2, "KeyType", O, S::Record},
         {3, "ValueType", O, S::Record},
         {4, "CppType", D, S::Text},
         {5, "Annotations", D, S::ListOfRecords},
         {6, "Category", D, S::I32},
         {7, "Reference", O, S::Record},
         {8, "IsTypedef", O, S::Bool}});
    add("Namespace", "struct",
        {{1, "Language", D, S::Text}, {2, "Name", D, S::Text}, {3, "Annotations", D, S::ListOfRecords}});
    add("Typedef", "struct",
        {{1, "Type", O, S::Record},
         {2, "Alias", D, S::Text},
         {3, "Annotations", D, S::ListOfRecords},
         {4, "ReservedComments", D, S::Text}});
    add("EnumValue", "struct",
        {{1, "Name", D, S::Text},
         {2, "Value", D, S::I64},
         {3, "Annotations", D, S::ListOfRecords},
         {4, "ReservedComments", D, S::Text}});
    add("Enum", "struct",
        {{1, "Name", D, S::Text},
         {2, "Values", D, S::ListOfRecords},
         {3, "Annotations", D, S::ListOfRecords},
         {4, "ReservedComments", D, S::Text}});
    add("ConstValueExtra", "struct",
        {{1, "IsEnum", D, S::Bool}, {2, "Index", D, S::I32}, {3, "Name", D, S::Text}, {4, "Sel", D, S::Text}});
    add("ConstValue", "struct", {{1, "Type", D, S::I32}, {2, "TypedValue", O, S::Record}, {3, "Extra", O, S::Record}});
    add("MapConstValue", "struct", {{1, "Key", O, S::Record}, {2, "Value", O, S::Record}});
    add("Constant", "struct",
        {{1, "Name", D, S::Text},
         {2, "Type", O, S::Record},
         {3, "Value", O, S::Record},
         {4, "Annotations", D, S::ListOfRecords},
         {5, "ReservedComments", D, S::Text}});
    add("Field", "struct",
        {{1, "ID", D, S::I32},
         {2, "Name", D, S::Text},
         {3, "Requiredness", D, S::I32},
         {4, "Type", D, S::Record},
         {5, "Default", O, S::Record},
         {6, "Annotations", D, S::ListOfRecords},
         {7, "ReservedComments", D, S::Text}});
    add("StructLike", "struct",
        {{1, "Category", D, S::Text},
         {2, "Name", D, S::Text},
         {3, "Fields", D, S::ListOfRecords},
         {4, "Annotations", D, S::ListOfRecords},
         {5, "ReservedComments", D, S::Text}});
    add("Function", "struct",
        {{1, "Name", D, S::Text},
         {2, "Oneway", D, S::Bool},
         {3, "Void", D, S::Bool},
         {4, "FunctionType", O, S::Record},
         {5, "Arguments", D, S::ListOfRecords},
         {6, "Throws", D, S::ListOfRecords},
         {7, "Annotations", D, S::ListOfRecords},
         {8, "ReservedComments", D, S::Text}});
    add("Service", "struct",
        {{1, "Name", D, S::Text},
         {2, "Extends", D, S::Text},
         {3, "Functions", D, S::ListOfRecords},
         {4, "Annotations", D, S::ListOfRecords},
         {5, "Reference", O, S::Record},
         {6, "ReservedComments", D, S::Text}});
    add("Include", "struct", {{1, "Path", D, S::Text}, {2, "Reference", O, S::Record}, {3, "Used", O, S::Bool}});
    add("Thrift", "struct",
        {{1, "Filename", D, S::Text},
         {2, "Includes", D, S::ListOfRecords},
         {3, "CppIncludes", D, S::ListOfTexts},
         {4, "Namespaces", D, S::ListOfRecords},
         {5, "Typedefs", D, S::ListOfRecords},
         {6, "Constants", D, S::ListOfRecords},
         {7, "Enums", D, S::ListOfRecords},
         {8, "Structs", D, S::ListOfRecords},
         {9, "Unions", D, S::ListOfRecords},
         {10, "Exceptions", D, S::ListOfRecords},
         {11, "Services", D, S::ListOfRecords},
         {12, "Name2Category", D, S::NameMap}});
    add("ConstTypedValue", "union",
        {{1, "Double", O, S::Double},
         {2, "Int", O, S::I64},
         {3, "Literal", O, S::Text},
         {4, "Identifier", O, S::Text},
         {5, "List", O, S::ListOfRecords},
         {6, "Map", O, S::ListOfRecords}});
    return d;
  }();
  return descs;
}

void RegisterSyntaxTree() {
  static std::once_flag once;
  std::call_once(once, [] {
    BaseTypeCodes();  // the base type codes come first
    const meta::RecordType* records[] = {
        &ReferenceRecord(), &AnnotationRecord(),    &TypeRecord(),          &NamespaceRecord(),
        &TypedefRecord(),   &EnumValueRecord(),     &EnumRecord(),          &ConstValueExtraRecord(),
        &ConstValueRecord(), &MapConstValueRecord(), &ConstantRecord(),      &FieldRecord(),
        &StructLikeRecord(), &FunctionRecord(),      &ServiceRecord(),       &IncludeRecord(),
        &ThriftRecord(),     &ConstTypedValueRecord()};
    const auto& descs = SyntaxTreeDescriptions();
    for (size_t i = 0; i < descs.size(); ++i) meta::RegisterStruct(*records[i], descs[i].second);
  });
}

namespace {
// The tree's records are registered during start-up, before any caller runs.
[[maybe_unused]] const bool kRegisteredAtStart = (RegisterSyntaxTree(), true);
}  // namespace

}  // namespace idlcraft::parser
