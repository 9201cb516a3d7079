// The syntax tree of one Thrift IDL file: a `Thrift` record per file holding,
// in source order, its includes, namespaces and definitions. This is what the
// parser (loader.h) returns, what the resolver (semantic/resolver.h)
// completes, and what code generators read.
//
//   auto ast = idlcraft::parser::ParseFile("idl/a.thrift", {"idl"}, true);
//   CONVOY_TRY(idlcraft::semantic::ResolveSymbols(ast->get()));
//   for (const auto& s : (*ast)->Structs) {              // records are plain structs
//     for (const auto& f : s->Fields) {
//       // f->ID, f->Name, f->Requiredness, f->Type->Name, f->Type->Category ...
//     }
//   }
//
// Reading a resolved tree, as a code generator does:
// - `Type::Category` says what a type is; base types and containers carry it
//   directly (`KeyType`/`ValueType` for maps, `ValueType` for lists and sets).
// - A name from an included file ("base.Status") has `Type::Reference`:
//   `Reference->Index` selects `Includes[Index]->Reference` (that file's tree)
//   and `Reference->Name` is the name inside it ("Status"); look it up there
//   with `GetStruct`, `GetEnum`, `GetTypedef`, ...
// - A typedef use has `IsTypedef` set and the Category of the end of its chain;
//   follow `GetTypedef(name)` (through the Reference when dotted) to see more.
// - An identifier constant value (`ConstType::ConstIdentifier`) has `Extra`:
//   an enum member (`IsEnum`, `Sel` = enum name, `Name` = member) or a
//   constant (`Sel` = include prefix or empty), `Index` = include or -1.
// - Field ids and enum values are always filled (written or counted on);
//   `ReservedComments` holds the documentation comments as written.
// - The parser keeps the system's lenient reading (duplicate or negative ids
//   are not refused here); a generator adds its own strict checks on top.
//
// Ownership: every record owns what its fields refer to (std::shared_ptr),
// except `Include::Reference`, which points at the tree of the included file.
// Trees loaded together (ParseFile with includes) form one graph, cyclic when
// includes are; it lives exactly as long as the caller keeps the root handle,
// so keep the root while using any record reached through an include.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/idlcraft/meta/record.h"
#include "lib/idlcraft/meta/sql_value.h"
#include "lib/platform/error.h"

namespace idlcraft::parser {

template <typename T>
using Ref = std::shared_ptr<T>;

// The category of a type or of a defined name. The zero value is a real
// member (Constant): a type the resolver has not filled reads as Constant.
enum class Category : int64_t {
  Constant = 0,
  Bool = 1,
  Byte = 2,
  I16 = 3,
  I32 = 4,
  I64 = 5,
  Double = 6,
  String = 7,
  Binary = 8,
  Map = 9,
  List = 10,
  Set = 11,
  Enum = 12,
  Struct = 13,
  Union = 14,
  Exception = 15,
  Typedef = 16,
  Service = 17,
};

// Which alternative of a constant value is meant.
enum class ConstType : int64_t {
  ConstDouble = 0,
  ConstInt = 1,
  ConstLiteral = 2,
  ConstIdentifier = 3,
  ConstList = 4,
  ConstMap = 5,
};

// The requiredness of a field.
enum class FieldType : int64_t {
  Default = 0,
  Required = 1,
  Optional = 2,
};

// Names from the tables; "<UNSET>" for any other number.
std::string String(Category v);
std::string String(ConstType v);
std::string String(FieldType v);

constexpr bool IsConstant(Category c) { return c == Category::Constant; }
constexpr bool IsBool(Category c) { return c == Category::Bool; }
constexpr bool IsByte(Category c) { return c == Category::Byte; }
constexpr bool IsI16(Category c) { return c == Category::I16; }
constexpr bool IsI32(Category c) { return c == Category::I32; }
constexpr bool IsI64(Category c) { return c == Category::I64; }
constexpr bool IsDouble(Category c) { return c == Category::Double; }
constexpr bool IsString(Category c) { return c == Category::String; }
constexpr bool IsBinary(Category c) { return c == Category::Binary; }
constexpr bool IsMap(Category c) { return c == Category::Map; }
constexpr bool IsList(Category c) { return c == Category::List; }
constexpr bool IsSet(Category c) { return c == Category::Set; }
constexpr bool IsEnum(Category c) { return c == Category::Enum; }
constexpr bool IsStruct(Category c) { return c == Category::Struct; }
constexpr bool IsUnion(Category c) { return c == Category::Union; }
constexpr bool IsException(Category c) { return c == Category::Exception; }
constexpr bool IsTypedef(Category c) { return c == Category::Typedef; }
constexpr bool IsService(Category c) { return c == Category::Service; }
// Bool through Binary.
constexpr bool IsBaseType(Category c) { return c >= Category::Bool && c <= Category::Binary; }
// Map, List and Set.
constexpr bool IsContainerType(Category c) { return c >= Category::Map && c <= Category::Set; }
// Struct, Union and Exception.
constexpr bool IsStructLike(Category c) { return c >= Category::Struct && c <= Category::Exception; }

constexpr bool IsDefault(FieldType f) { return f == FieldType::Default; }
constexpr bool IsRequired(FieldType f) { return f == FieldType::Required; }
constexpr bool IsOptional(FieldType f) { return f == FieldType::Optional; }

// SQL column conversion: Scan reads a nullable 64-bit integer (NULL gives 0;
// on failure the value becomes 0 and the error is returned; no range check);
// Value gives the number, or NULL for a null reference.
convoy::Error Scan(Category& v, const meta::SqlValue& src);
convoy::Error Scan(ConstType& v, const meta::SqlValue& src);
convoy::Error Scan(FieldType& v, const meta::SqlValue& src);
meta::SqlValue Value(const Category* v);
meta::SqlValue Value(const ConstType* v);
meta::SqlValue Value(const FieldType* v);

struct Thrift;
struct Type;
struct ConstValue;

// One annotation key with every value given for it, in source order.
struct Annotation {
  std::string Key;
  std::vector<std::string> Values;

  const std::string& GetKey() const { return Key; }
  const std::vector<std::string>& GetValues() const { return Values; }
  std::string String() const;
};

// The annotations of one construct: one entry per distinct key, in the order
// the keys first appear.
class Annotations : public std::vector<Ref<Annotation>> {
 public:
  using std::vector<Ref<Annotation>>::vector;
  // Adds `value` under `key`: appended to the key's entry when present, else a new entry at the end.
  void Append(const std::string& key, const std::string& value);
  // The values of `key` (the entry's own list), or nullptr when absent.
  const std::vector<std::string>* Get(std::string_view key) const;
};

// A name inside an included file: the name without the include's prefix and
// the position of that include in the referring file's `Includes`.
struct Reference {
  std::string Name;
  int32_t Index = 0;

  const std::string& GetName() const { return Name; }
  int32_t GetIndex() const { return Index; }
  std::string String() const;
};

struct Include {
  std::string Path;               // as written in the statement
  Ref<parser::Thrift> Reference;  // the included file's tree, when includes are followed
  std::optional<bool> Used;       // set to true by the resolver when a name of the file is used

  const std::string& GetPath() const { return Path; }
  const Ref<parser::Thrift>& GetReference() const { return Reference; }
  bool GetUsed() const { return Used.value_or(false); }
  bool IsSetReference() const { return Reference != nullptr; }
  bool IsSetUsed() const { return Used.has_value(); }
  std::string String() const;
};

struct Namespace {
  std::string Language;  // the scope word as written: a language name or "*"
  std::string Name;
  parser::Annotations Annotations;

  const std::string& GetLanguage() const { return Language; }
  const std::string& GetName() const { return Name; }
  const parser::Annotations& GetAnnotations() const { return Annotations; }
  std::string String() const;
};

// A type expression. `Category`, `Reference` and `IsTypedef` are filled by the resolver.
struct Type {
  std::string Name;  // base type, "map"/"set"/"list", or a defined name (maybe "include.Name")
  Ref<parser::Type> KeyType;    // a map's key type
  Ref<parser::Type> ValueType;  // a map's value type, a set's or list's element type
  std::string CppType;          // the cpp_type text of a container
  parser::Annotations Annotations;
  parser::Category Category = parser::Category::Constant;
  Ref<parser::Reference> Reference;  // set when the name denotes a definition of an included file
  std::optional<bool> IsTypedef;     // set to true when the name denotes a typedef

  const std::string& GetName() const { return Name; }
  const Ref<parser::Type>& GetKeyType() const { return KeyType; }
  const Ref<parser::Type>& GetValueType() const { return ValueType; }
  const std::string& GetCppType() const { return CppType; }
  const parser::Annotations& GetAnnotations() const { return Annotations; }
  parser::Category GetCategory() const { return Category; }
  const Ref<parser::Reference>& GetReference() const { return Reference; }
  bool GetIsTypedef() const { return IsTypedef.value_or(false); }
  bool IsSetKeyType() const { return KeyType != nullptr; }
  bool IsSetValueType() const { return ValueType != nullptr; }
  bool IsSetReference() const { return Reference != nullptr; }
  bool IsSetIsTypedef() const { return IsTypedef.has_value(); }
  // "map<K,V>", "set<E>", "list<E>", or the name.
  std::string String() const;
};

struct Typedef {
  Ref<parser::Type> Type;
  std::string Alias;
  parser::Annotations Annotations;
  std::string ReservedComments;  // documentation comments kept with the definition

  const Ref<parser::Type>& GetType() const { return Type; }
  const std::string& GetAlias() const { return Alias; }
  // The typedef's new name (its Alias).
  const std::string& GetName() const { return Alias; }
  const parser::Annotations& GetAnnotations() const { return Annotations; }
  const std::string& GetReservedComments() const { return ReservedComments; }
  bool IsSetType() const { return Type != nullptr; }
  std::string String() const;
};

// How the resolver explained an identifier constant value.
struct ConstValueExtra {
  bool IsEnum = false;   // names an enumeration member
  int32_t Index = -1;    // include position of the defining file; -1 for the file itself
  std::string Name;      // the constant's or the member's name
  std::string Sel;       // the enumeration's name for a member, the include prefix for an included constant

  bool GetIsEnum() const { return IsEnum; }
  int32_t GetIndex() const { return Index; }
  const std::string& GetName() const { return Name; }
  const std::string& GetSel() const { return Sel; }
  std::string String() const;
};

struct MapConstValue;

// The alternatives of a constant value; at most one is present.
struct ConstTypedValue {
  std::optional<double> Double;
  std::optional<int64_t> Int;
  std::optional<std::string> Literal;
  std::optional<std::string> Identifier;  // a constant, an enum member, or true/false
  std::optional<std::vector<Ref<parser::ConstValue>>> List;
  std::optional<std::vector<Ref<parser::MapConstValue>>> Map;

  double GetDouble() const { return Double.value_or(0.0); }
  int64_t GetInt() const { return Int.value_or(0); }
  const std::string& GetLiteral() const;
  const std::string& GetIdentifier() const;
  const std::vector<Ref<parser::ConstValue>>& GetList() const;
  const std::vector<Ref<parser::MapConstValue>>& GetMap() const;
  bool IsSetDouble() const { return Double.has_value(); }
  bool IsSetInt() const { return Int.has_value(); }
  bool IsSetLiteral() const { return Literal.has_value(); }
  bool IsSetIdentifier() const { return Identifier.has_value(); }
  bool IsSetList() const { return List.has_value(); }
  bool IsSetMap() const { return Map.has_value(); }
  // How many alternatives are present (a present empty list counts).
  int CountSetFieldsConstTypedValue() const;
  std::string String() const;
};

struct ConstValue {
  parser::ConstType Type = parser::ConstType::ConstDouble;
  Ref<parser::ConstTypedValue> TypedValue;
  Ref<parser::ConstValueExtra> Extra;  // filled by the resolver for identifiers

  parser::ConstType GetType() const { return Type; }
  const Ref<parser::ConstTypedValue>& GetTypedValue() const { return TypedValue; }
  const Ref<parser::ConstValueExtra>& GetExtra() const { return Extra; }
  bool IsSetTypedValue() const { return TypedValue != nullptr; }
  bool IsSetExtra() const { return Extra != nullptr; }
  // e.g. "ConstInt(1)", "ConstList([\n  ConstInt(1)\n])".
  std::string String() const;
};

struct MapConstValue {
  Ref<parser::ConstValue> Key;
  Ref<parser::ConstValue> Value;

  const Ref<parser::ConstValue>& GetKey() const { return Key; }
  const Ref<parser::ConstValue>& GetValue() const { return Value; }
  bool IsSetKey() const { return Key != nullptr; }
  bool IsSetValue() const { return Value != nullptr; }
  std::string String() const;
};

struct Constant {
  std::string Name;
  Ref<parser::Type> Type;
  Ref<parser::ConstValue> Value;
  parser::Annotations Annotations;
  std::string ReservedComments;

  const std::string& GetName() const { return Name; }
  const Ref<parser::Type>& GetType() const { return Type; }
  const Ref<parser::ConstValue>& GetValue() const { return Value; }
  const parser::Annotations& GetAnnotations() const { return Annotations; }
  const std::string& GetReservedComments() const { return ReservedComments; }
  bool IsSetType() const { return Type != nullptr; }
  bool IsSetValue() const { return Value != nullptr; }
  std::string String() const;
};

struct EnumValue {
  std::string Name;
  int64_t Value = 0;  // explicit, or counted on from the member before
  parser::Annotations Annotations;
  std::string ReservedComments;

  const std::string& GetName() const { return Name; }
  int64_t GetValue() const { return Value; }
  const parser::Annotations& GetAnnotations() const { return Annotations; }
  const std::string& GetReservedComments() const { return ReservedComments; }
  std::string String() const;
};

struct Enum {
  std::string Name;
  std::vector<Ref<EnumValue>> Values;
  parser::Annotations Annotations;
  std::string ReservedComments;

  const std::string& GetName() const { return Name; }
  const std::vector<Ref<EnumValue>>& GetValues() const { return Values; }
  const parser::Annotations& GetAnnotations() const { return Annotations; }
  const std::string& GetReservedComments() const { return ReservedComments; }
  std::string String() const;
};

// A field of a struct-like record, an argument, or a declared exception.
struct Field {
  int32_t ID = 0;
  std::string Name;
  parser::FieldType Requiredness = parser::FieldType::Default;
  Ref<parser::Type> Type;
  Ref<parser::ConstValue> Default;
  parser::Annotations Annotations;
  std::string ReservedComments;
  // The line (from 1) where the field's name stands in its file; 0 when the
  // field was not read from a file. Lets later stages point at the field.
  int32_t Line = 0;

  int32_t GetID() const { return ID; }
  const std::string& GetName() const { return Name; }
  parser::FieldType GetRequiredness() const { return Requiredness; }
  const Ref<parser::Type>& GetType() const { return Type; }
  const Ref<parser::ConstValue>& GetDefault() const { return Default; }
  const parser::Annotations& GetAnnotations() const { return Annotations; }
  const std::string& GetReservedComments() const { return ReservedComments; }
  bool IsSetType() const { return Type != nullptr; }
  bool IsSetDefault() const { return Default != nullptr; }
  std::string String() const;
};

// A struct, union or exception.
struct StructLike {
  std::string Category;  // "struct", "union" or "exception"
  std::string Name;
  std::vector<Ref<parser::Field>> Fields;
  parser::Annotations Annotations;
  std::string ReservedComments;

  const std::string& GetCategory() const { return Category; }
  const std::string& GetName() const { return Name; }
  const std::vector<Ref<parser::Field>>& GetFields() const { return Fields; }
  const parser::Annotations& GetAnnotations() const { return Annotations; }
  const std::string& GetReservedComments() const { return ReservedComments; }
  // The first field named `name`.
  std::pair<Ref<parser::Field>, bool> GetField(std::string_view name) const;
  // Calls fn on each field in order until it returns false.
  template <typename Fn>
  void ForEachField(Fn&& fn) const {
    auto snapshot = Fields;
    for (const auto& f : snapshot)
      if (!fn(f)) return;
  }
  std::string String() const;
};

struct Function {
  std::string Name;
  bool Oneway = false;
  bool Void = false;
  Ref<parser::Type> FunctionType;  // the result type; "void" for a void function
  std::vector<Ref<parser::Field>> Arguments;
  std::vector<Ref<parser::Field>> Throws;
  parser::Annotations Annotations;
  std::string ReservedComments;

  const std::string& GetName() const { return Name; }
  bool GetOneway() const { return Oneway; }
  bool GetVoid() const { return Void; }
  const Ref<parser::Type>& GetFunctionType() const { return FunctionType; }
  const std::vector<Ref<parser::Field>>& GetArguments() const { return Arguments; }
  const std::vector<Ref<parser::Field>>& GetThrows() const { return Throws; }
  const parser::Annotations& GetAnnotations() const { return Annotations; }
  const std::string& GetReservedComments() const { return ReservedComments; }
  bool IsSetFunctionType() const { return FunctionType != nullptr; }
  template <typename Fn>
  void ForEachArgument(Fn&& fn) const {
    auto snapshot = Arguments;
    for (const auto& f : snapshot)
      if (!fn(f)) return;
  }
  template <typename Fn>
  void ForEachThrow(Fn&& fn) const {
    auto snapshot = Throws;
    for (const auto& f : snapshot)
      if (!fn(f)) return;
  }
  std::string String() const;
};

struct Service {
  std::string Name;
  std::string Extends;  // the base service as written; empty when none
  std::vector<Ref<parser::Function>> Functions;
  parser::Annotations Annotations;
  Ref<parser::Reference> Reference;  // where the base service lies when it is in an included file
  std::string ReservedComments;

  const std::string& GetName() const { return Name; }
  const std::string& GetExtends() const { return Extends; }
  const std::vector<Ref<parser::Function>>& GetFunctions() const { return Functions; }
  const parser::Annotations& GetAnnotations() const { return Annotations; }
  const Ref<parser::Reference>& GetReference() const { return Reference; }
  const std::string& GetReservedComments() const { return ReservedComments; }
  bool IsSetReference() const { return Reference != nullptr; }
  template <typename Fn>
  void ForEachFunction(Fn&& fn) const {
    auto snapshot = Functions;
    for (const auto& f : snapshot)
      if (!fn(f)) return;
  }
  std::string String() const;
};

// One parsed IDL file.
struct Thrift {
  std::string Filename;
  std::vector<Ref<parser::Include>> Includes;
  std::vector<std::string> CppIncludes;
  std::vector<Ref<parser::Namespace>> Namespaces;
  std::vector<Ref<parser::Typedef>> Typedefs;
  std::vector<Ref<parser::Constant>> Constants;
  std::vector<Ref<parser::Enum>> Enums;
  std::vector<Ref<parser::StructLike>> Structs;
  std::vector<Ref<parser::StructLike>> Unions;
  std::vector<Ref<parser::StructLike>> Exceptions;
  std::vector<Ref<parser::Service>> Services;
  // Every name defined in the file with its category; absent until the
  // resolver runs, and its presence marks the file as resolved.
  std::optional<std::map<std::string, parser::Category>> Name2Category;

  const std::string& GetFilename() const { return Filename; }
  const std::vector<Ref<parser::Include>>& GetIncludes() const { return Includes; }
  const std::vector<std::string>& GetCppIncludes() const { return CppIncludes; }
  const std::vector<Ref<parser::Namespace>>& GetNamespaces() const { return Namespaces; }
  const std::vector<Ref<parser::Typedef>>& GetTypedefs() const { return Typedefs; }
  const std::vector<Ref<parser::Constant>>& GetConstants() const { return Constants; }
  const std::vector<Ref<parser::Enum>>& GetEnums() const { return Enums; }
  const std::vector<Ref<parser::StructLike>>& GetStructs() const { return Structs; }
  const std::vector<Ref<parser::StructLike>>& GetUnions() const { return Unions; }
  const std::vector<Ref<parser::StructLike>>& GetExceptions() const { return Exceptions; }
  const std::vector<Ref<parser::Service>>& GetServices() const { return Services; }
  const std::map<std::string, parser::Category>& GetName2Category() const;

  // ---- lookups: the first match in declaration order, and a found flag ----
  std::pair<Ref<parser::Service>, bool> GetService(std::string_view name) const;
  std::pair<Ref<parser::StructLike>, bool> GetStruct(std::string_view name) const;
  std::pair<Ref<parser::StructLike>, bool> GetUnion(std::string_view name) const;
  std::pair<Ref<parser::StructLike>, bool> GetException(std::string_view name) const;
  std::pair<Ref<parser::Typedef>, bool> GetTypedef(std::string_view alias) const;
  std::pair<Ref<parser::Constant>, bool> GetConstant(std::string_view name) const;
  std::pair<Ref<parser::Enum>, bool> GetEnum(std::string_view name) const;
  // The loaded tree of the first include whose reference name (the last path
  // element less its extension: "common/base.thrift" gives "base") is `name`.
  std::pair<Ref<parser::Thrift>, bool> GetReference(std::string_view name) const;
  // The namespace for `language`; a "*" namespace (the last one) is the fallback.
  std::pair<std::string, bool> GetNamespace(std::string_view language) const;
  // GetNamespace, or the file name less its extension, lower-cased.
  std::string GetNamespaceOrReferenceName(std::string_view language) const;
  // Structs, then unions, then exceptions, in a new list.
  std::vector<Ref<parser::StructLike>> GetStructLikes() const;

  // ---- walks: fn returns true to go on, false to stop ----
  template <typename Fn> void ForEachInclude(Fn&& fn) const { walk(Includes, fn); }
  // (Spelled as the interface has it.)
  template <typename Fn> void ForEachNamepace(Fn&& fn) const { walk(Namespaces, fn); }
  template <typename Fn> void ForEachTypedef(Fn&& fn) const { walk(Typedefs, fn); }
  template <typename Fn> void ForEachConstant(Fn&& fn) const { walk(Constants, fn); }
  template <typename Fn> void ForEachEnum(Fn&& fn) const { walk(Enums, fn); }
  template <typename Fn> void ForEachStructLike(Fn&& fn) const { walk(GetStructLikes(), fn); }
  template <typename Fn> void ForEachStruct(Fn&& fn) const { walk(Structs, fn); }
  template <typename Fn> void ForEachUnion(Fn&& fn) const { walk(Unions, fn); }
  template <typename Fn> void ForEachException(Fn&& fn) const { walk(Exceptions, fn); }
  template <typename Fn> void ForEachService(Fn&& fn) const { walk(Services, fn); }

  std::string String() const;

 private:
  // Walks a copy of the list: elements the callback adds are not visited.
  template <typename L, typename Fn>
  static void walk(L list, Fn& fn) {
    for (const auto& e : list)
      if (!fn(e)) return;
  }
};

// Constructors: empty records (ConstValueExtra's Index is -1).
Ref<Thrift> NewThrift();
Ref<Include> NewInclude();
Ref<Namespace> NewNamespace();
Ref<Typedef> NewTypedef();
Ref<Constant> NewConstant();
Ref<Enum> NewEnum();
Ref<EnumValue> NewEnumValue();
Ref<StructLike> NewStructLike();
Ref<Field> NewField();
Ref<Service> NewService();
Ref<Function> NewFunction();
Ref<Type> NewType();
Ref<Reference> NewReference();
Ref<Annotation> NewAnnotation();
Ref<ConstValue> NewConstValue();
Ref<ConstTypedValue> NewConstTypedValue();
Ref<MapConstValue> NewMapConstValue();
Ref<ConstValueExtra> NewConstValueExtra();

// Null-safe text form of any record: "<nil>" for null, else its String().
template <typename R>
std::string String(const R* rec) {
  return rec == nullptr ? std::string("<nil>") : rec->String();
}
template <typename R>
std::string String(const Ref<R>& rec) {
  return String(rec.get());
}

// Thrift wire type code of each base and container type keyword ("binary" has 18).
const std::map<std::string, uint8_t, std::less<>>& BaseTypeCodes();

}  // namespace idlcraft::parser

namespace idlcraft::meta {
// Annotations travel and print as the list they are.
template <>
struct ValueCodec<parser::Annotations> : ValueCodec<std::vector<parser::Ref<parser::Annotation>>> {};
template <>
struct ValuePrinter<parser::Annotations> : ValuePrinter<std::vector<parser::Ref<parser::Annotation>>> {};
}  // namespace idlcraft::meta
