#include "tools/idlgen/cpp_generator.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "lib/idlcraft/parser/loader.h"

namespace convoy::tools::idlgen {

namespace p = idlcraft::parser;

namespace {

const char* kRt = "::brisk::bthrift";

std::string stem(const std::string& relPath) {
  std::string base = p::pathutil::Base(relPath);
  std::string ext = p::pathutil::Ext(base);
  return base.substr(0, base.size() - ext.size());
}

std::string upperFirst(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = char(s[0] - 'a' + 'A');
  return s;
}

std::string annotation(const p::Annotations& a, std::string_view key) {
  const auto* v = a.Get(key);
  return v && !v->empty() ? v->front() : std::string();
}

std::string cppString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One field as the generator needs it.
struct FieldInfo {
  int16_t id = 0;
  std::string name;    // IDL name
  std::string member;  // record field name: accessors, text form
  std::string ident;   // the C++ data member: the member name, with "_" added
                       // where it would repeat its record's name
  p::FieldType req = p::FieldType::Default;
  std::string cppType;    // of the value (without optional)
  std::string heldType;   // as held in the record
  std::string wire;       // "STRING", ...
  bool fixedWidth = false;
  bool isStruct = false;
  bool isEnum = false;
  bool optionalValue = false;  // held in std::optional
  std::string idlType;
  uint8_t redact = 0;
};

struct RecordInfo {
  std::string cppName;    // C++ type
  std::string wireName;   // struct name handed to the protocol
  std::vector<FieldInfo> fields;
  enum Kind { kMessage, kArgs, kResult } kind = kMessage;
  std::string innerType;  // envelopes: the held message's C++ type
  bool hasNew = true;     // a New<Record> constructor is generated
};

class Generator {
 public:
  Generator(const p::Thrift& ast, std::string relPath) : ast_(ast), relPath_(std::move(relPath)) {}

  convoy::Result<GeneratedFiles> run() {
    auto ns = ast_.GetNamespace("cpp");
    ns_ = ns.second ? ns.first : stem(relPath_);
    for (char& c : ns_)
      if (c == '.') c = ':';
    // "a.b" namespaces become a::b.
    std::string fixed;
    for (size_t i = 0; i < ns_.size(); ++i) {
      if (ns_[i] == ':') fixed += "::";
      else fixed += ns_[i];
    }
    ns_ = fixed;
    for (const auto& e : ast_.Enums) enums_.insert(e->Name);
    for (const auto& s : ast_.Structs) structs_.insert(s->Name);
    if (!ast_.Unions.empty() || !ast_.Exceptions.empty())
      return convoy::Unexpected(convoy::Error::New(relPath_ + ": unions and exceptions are not supported yet"));

    std::vector<RecordInfo> records;
    for (const auto& s : ast_.Structs) {
      RecordInfo r;
      r.cppName = s->Name;
      r.wireName = s->Name;
      // convoy.new = "false": the record is made at its zero value directly
      // and has no New<Record>.
      r.hasNew = annotation(s->Annotations, "convoy.new") != "false";
      std::map<int32_t, const p::Field*> seen;
      for (const auto& f : s->Fields) {
        auto [at, fresh] = seen.emplace(f->ID, f.get());
        if (!fresh)
          return convoy::Unexpected(convoy::Error::New(
              fmt::format("{}: {}.{}: field id {} is already used by {}.{}{}", where(*f), s->Name, f->Name, f->ID,
                          s->Name, at->second->Name, at->second->Line > 0 ? fmt::format(" (line {})", at->second->Line) : "")));
        auto fi = field(*f, s->Name);
        if (!fi) return convoy::Unexpected(fi.error());
        r.fields.push_back(std::move(*fi));
      }
      records.push_back(std::move(r));
    }
    for (const auto& svc : ast_.Services) {
      for (const auto& fn : svc->Functions) {
        if (fn->Arguments.size() != 1)
          return convoy::Unexpected(convoy::Error::New(
              fmt::format("{}: {}.{}: methods take exactly one argument", relPath_, svc->Name, fn->Name)));
        RecordInfo args;
        args.kind = RecordInfo::kArgs;
        args.cppName = svc->Name + upperFirst(fn->Name) + "Args";
        args.wireName = fn->Name + "_args";
        auto a = field(*fn->Arguments[0], args.cppName);
        if (!a) return convoy::Unexpected(a.error());
        if (!a->isStruct)
          return convoy::Unexpected(convoy::Error::New(fmt::format("{}: {}: the argument must be a struct", relPath_, fn->Name)));
        args.innerType = a->cppType;
        args.fields.push_back(std::move(*a));
        records.push_back(std::move(args));

        RecordInfo res;
        res.kind = RecordInfo::kResult;
        res.cppName = svc->Name + upperFirst(fn->Name) + "Result";
        res.wireName = fn->Name + "_result";
        if (!fn->Void) {
          p::Field sf;
          sf.ID = 0;
          sf.Name = "success";
          sf.Requiredness = p::FieldType::Optional;
          sf.Type = fn->FunctionType;
          auto s = field(sf, res.cppName);
          if (!s) return convoy::Unexpected(s.error());
          if (!s->isStruct)
            return convoy::Unexpected(convoy::Error::New(fmt::format("{}: {}: the result must be a struct", relPath_, fn->Name)));
          res.innerType = s->cppType;
          res.fields.push_back(std::move(*s));
        }
        records.push_back(std::move(res));
      }
    }

    GeneratedFiles out;
    out.headerPath = HeaderPathFor(relPath_);
    out.sourcePath = out.headerPath.substr(0, out.headerPath.size() - 2) + ".cpp";
    header_ += fmt::format("// Generated by idlgen from {}. Do not edit.\n#pragma once\n\n", relPath_);
    header_ +=
        "#include <any>\n#include <cstdint>\n#include <map>\n#include <memory>\n#include <optional>\n#include <span>\n#include <string>\n"
        "#include <string_view>\n#include <vector>\n\n#include \"lib/platform/error.h\"\n"
        "#include \"lib/rpc/pkg/protocol/bthrift/struct_codec.h\"\n";
    // An include names a file relative to the including one.
    for (const auto& inc : ast_.Includes) {
      std::string dir = p::pathutil::Dir(relPath_);
      std::string path = dir.empty() || dir == "." ? inc->Path : p::pathutil::Join(dir, inc->Path);
      header_ += fmt::format("#include \"{}\"\n", HeaderPathFor(p::pathutil::Clean(path)));
    }
    header_ += fmt::format("\nnamespace {} {{\n\n", ns_);
    source_ += fmt::format("// Generated by idlgen from {}. Do not edit.\n#include \"{}\"\n\n", relPath_, out.headerPath);
    source_ += fmt::format("namespace {} {{\n\n", ns_);

    for (const auto& e : ast_.Enums) emitEnum(*e);
    for (const auto& r : records) header_ += fmt::format("class {};\n", r.cppName);
    header_ += "\n";
    for (const auto& r : records) emitRecord(r);
    source_ += errorTable_;
    // The family's message types by name.
    header_ += fmt::format("// Every message of this family, by family-qualified name.\nstd::span<const {}::MessageTypeEntry> MessageTypes();\n\n", kRt);
    source_ += fmt::format("std::span<const {}::MessageTypeEntry> MessageTypes() {{\n  static const {}::MessageTypeEntry kTypes[] = {{\n", kRt, kRt);
    for (const auto& r : records)
      if (r.kind == RecordInfo::kMessage)
        source_ += fmt::format("      {{\"{0}.{1}\", &{1}::Descriptor, [] {{ return std::shared_ptr<void>(std::make_shared<{1}>()); }}}},\n",
                               lastNs(), r.cppName);
    source_ += "  };\n  return kTypes;\n}\n\n";

    header_ += fmt::format("}}  // namespace {}\n", ns_);
    source_ += fmt::format("}}  // namespace {}\n", ns_);
    out.header = std::move(header_);
    out.source = std::move(source_);
    return out;
  }

 private:
  // The C++ type, wire type and traits of an IDL type.
  convoy::Error typeOf(const p::Type& t, FieldInfo& fi, std::string& cpp, std::string& idl) {
    using C = p::Category;
    idl = t.Name;
    switch (t.Category) {
      case C::Bool: cpp = "bool"; fi.wire = "BOOL"; fi.fixedWidth = true; return {};
      case C::Byte: cpp = "int8_t"; fi.wire = "BYTE"; fi.fixedWidth = true; return {};
      case C::I16: cpp = "int16_t"; fi.wire = "I16"; fi.fixedWidth = true; return {};
      case C::I32: cpp = "int32_t"; fi.wire = "I32"; fi.fixedWidth = true; return {};
      case C::I64: cpp = "int64_t"; fi.wire = "I64"; fi.fixedWidth = true; return {};
      case C::Double: cpp = "double"; fi.wire = "DOUBLE"; fi.fixedWidth = true; return {};
      case C::String: cpp = "std::string"; fi.wire = "STRING"; return {};
      case C::Binary: cpp = std::string(kRt) + "::Bytes"; fi.wire = "STRING"; return {};
      case C::Enum:
        cpp = qualify(t.Name);
        fi.wire = "I32";
        fi.isEnum = true;
        return {};
      case C::Struct:
        cpp = "std::shared_ptr<" + qualify(t.Name) + ">";
        fi.wire = "STRUCT";
        fi.isStruct = true;
        return {};
      case C::List: {
        FieldInfo elem;
        std::string ecpp, eidl;
        if (!t.ValueType) return convoy::Error::New("list without element type");
        if (auto e = typeOf(*t.ValueType, elem, ecpp, eidl)) return e;
        cpp = "std::vector<" + ecpp + ">";
        idl = "list<" + eidl + ">";
        fi.wire = "LIST";
        return {};
      }
      case C::Map: {
        FieldInfo key, val;
        std::string kcpp, kidl, vcpp, vidl;
        if (!t.KeyType || !t.ValueType) return convoy::Error::New("map without key or value type");
        if (auto e = typeOf(*t.KeyType, key, kcpp, kidl)) return e;
        if (auto e = typeOf(*t.ValueType, val, vcpp, vidl)) return e;
        if (key.wire != "STRING" && !key.isEnum && !key.fixedWidth)
          return convoy::Error::New(fmt::format("map key type {} is not supported (texts, enumerations, integers)", kidl));
        cpp = "std::map<" + kcpp + ", " + vcpp + ">";
        idl = "map<" + kidl + "," + vidl + ">";
        fi.wire = "MAP";
        return {};
      }
      default:
        return convoy::Error::New(fmt::format("type {} ({}) is not supported yet", t.Name, p::String(t.Category)));
    }
  }

  std::string qualify(const std::string& name) const {
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return "::" + ns_ + "::" + name;
    // A name of an included file: its namespace is that file's.
    std::string prefix = name.substr(0, dot);
    auto ref = ast_.GetReference(prefix);
    std::string ns = prefix;
    if (ref.second && ref.first) {
      auto n = ref.first->GetNamespace("cpp");
      if (n.second) ns = n.first;
    }
    std::string fixed;
    for (char c : ns) fixed += c == '.' ? std::string("::") : std::string(1, c);
    return "::" + fixed + "::" + name.substr(dot + 1);
  }

  // "file:line" of a field, or the file alone when its line is unknown.
  std::string where(const p::Field& f) const {
    return f.Line > 0 ? fmt::format("{}:{}", relPath_, f.Line) : relPath_;
  }

  convoy::Result<FieldInfo> field(const p::Field& f, const std::string& owner) {
    // Field ids travel as 16-bit signed integers: a wider id would silently
    // become another field (65537 is 1) or a negative one on the wire.
    if (f.ID < std::numeric_limits<int16_t>::min() || f.ID > std::numeric_limits<int16_t>::max())
      return convoy::Unexpected(convoy::Error::New(fmt::format("{}: {}.{}: field id {} does not fit in 16 bits ({}..{})",
                                                               where(f), owner, f.Name, f.ID,
                                                               std::numeric_limits<int16_t>::min(),
                                                               std::numeric_limits<int16_t>::max())));
    FieldInfo fi;
    fi.id = int16_t(f.ID);
    fi.name = f.Name;
    fi.req = f.Requiredness;
    fi.member = annotation(f.Annotations, "convoy.member");
    if (fi.member.empty()) fi.member = upperFirst(f.Name);
    // A data member may not bear its class's name.
    fi.ident = fi.member == owner ? fi.member + "_" : fi.member;
    std::string redact = annotation(f.Annotations, "convoy.redact");
    if (redact.find("text") != std::string::npos) fi.redact |= 1;
    if (redact.find("json") != std::string::npos) fi.redact |= 2;
    if (!f.Type) return convoy::Unexpected(convoy::Error::New(owner + "." + f.Name + ": no type"));
    if (auto e = typeOf(*f.Type, fi, fi.cppType, fi.idlType))
      return convoy::Unexpected(convoy::Wrap(e, fmt::format("{}: {}.{}", relPath_, owner, f.Name)));
    fi.optionalValue = fi.req == p::FieldType::Optional && !fi.isStruct;
    // A list or map that is not optional can still be absent
    // (brisk::bthrift::List, brisk::bthrift::Map).
    if (fi.optionalValue) fi.heldType = "std::optional<" + fi.cppType + ">";
    else if (fi.wire == "LIST") fi.heldType = std::string(kRt) + "::List" + fi.cppType.substr(std::string("std::vector").size());
    else if (fi.wire == "MAP") fi.heldType = std::string(kRt) + "::Map" + fi.cppType.substr(std::string("std::map").size());
    else fi.heldType = fi.cppType;
    // convoy.json = "null": an absent optional field is written as null
    // rather than left out.
    if (annotation(f.Annotations, "convoy.json") == "null") fi.redact |= 4;
    // A declared default must be the type's zero: records start at zero
    // values and InitDefault returns them there.
    if (f.Default && !isZero(*f.Default))
      return convoy::Unexpected(convoy::Error::New(fmt::format(
          "{}: {}.{}: only zero default values are supported (0, false, \"\", empty containers, the enumeration's 0)",
          relPath_, owner, f.Name)));
    return fi;
  }

  // Whether a constant is its type's zero: 0, false, "", an empty list or
  // map, or a member of value 0 of an enumeration of this file.
  bool isZero(const p::ConstValue& c) const {
    if (!c.TypedValue) return false;
    const auto& v = *c.TypedValue;
    if (v.Int) return *v.Int == 0;
    if (v.Double) return *v.Double == 0;
    if (v.Literal) return v.Literal->empty();
    if (v.List) return v.List->empty();
    if (v.Map) return v.Map->empty();
    if (v.Identifier) {
      if (*v.Identifier == "false") return true;
      if (c.Extra && c.Extra->IsEnum && c.Extra->Index < 0) {
        for (const auto& e : ast_.Enums)
          if (e->Name == c.Extra->Sel)
            for (const auto& m : e->Values)
              if (m->Name == c.Extra->Name) return m->Value == 0;
      }
    }
    return false;
  }

  // Enum annotations read here:
  //   convoy.text = "names"   the name table and String only (no reader, no text form)
  //   convoy.text = "none"    no name operations at all
  //   convoy.ptr = "true"     <E>Ptr: a value in, a present optional out
  //   convoy.http / convoy.description on values: the error table ErrorTable()
  //   convoy.json = "write" on a value: JSON writes the name and never reads it
  void emitEnum(const p::Enum& e) {
    const std::string& n = e.Name;
    const std::string textMode = annotation(e.Annotations, "convoy.text");
    header_ += fmt::format("enum class {} : int64_t {{\n", n);
    for (const auto& v : e.Values) header_ += fmt::format("  {} = {},\n", v->Name, v->Value);
    header_ += "};\n";
    header_ += fmt::format("const {0}::EnumDesc& EnumDescOf({1});\n", kRt, n);
    source_ += fmt::format("namespace {{\nconstexpr {}::EnumValueDesc k{}Values[] = {{\n", kRt, n);
    for (const auto& v : e.Values)
      source_ += fmt::format("    {{{}, {}{}}},\n", v->Value, cppString(v->Name),
                             annotation(v->Annotations, "convoy.json") == "write" ? ", false" : "");
    source_ += fmt::format("}};\nconstexpr {0}::EnumDesc k{1}Desc{{\"{1}\", k{1}Values, \"not a valid {1} string\"}};\n}}  // namespace\n\n", kRt, n);
    source_ += fmt::format("const {0}::EnumDesc& EnumDescOf({1}) {{ return k{1}Desc; }}\n", kRt, n);
    if (annotation(e.Annotations, "convoy.ptr") == "true") {
      header_ += fmt::format("// A present optional holding `v`.\ninline std::optional<{0}> {0}Ptr({0} v) {{ return v; }}\n", n);
    }
    emitErrorTable(e);
    if (textMode == "none") {
      header_ += "\n";
      return;
    }
    header_ += fmt::format("// The value's name, \"<UNSET>\" for an unnamed value.\nstd::string String({} v);\n", n);
    source_ += fmt::format("std::string String({0} v) {{ return std::string(k{0}Desc.NameOf(int64_t(v))); }}\n", n);
    if (textMode == "names") {
      header_ += "\n";
      source_ += "\n";
      return;
    }
    header_ += fmt::format(
        "// The value of exactly this name; \"not a valid {1} string\" otherwise.\n"
        "// The value of exactly this name; \"not a valid {1} string\" otherwise.\n"
        "convoy::Result<{1}> {1}FromString(std::string_view s);\n"
        "std::string MarshalText({1} v);\n"
        "// Leaves `v` unchanged on failure.\nconvoy::Error UnmarshalText({1}& v, std::string_view text);\n\n",
        kRt, n);
    source_ += fmt::format(
        "convoy::Result<{1}> {1}FromString(std::string_view s) {{\n"
        "  int64_t v = 0;\n"
        "  if (!k{1}Desc.Parse(s, v)) return convoy::Unexpected(convoy::Error::New(std::string(k{1}Desc.parseError)));\n"
        "  return {1}(v);\n}}\n"
        "std::string MarshalText({1} v) {{ return String(v); }}\n"
        "convoy::Error UnmarshalText({1}& v, std::string_view text) {{\n"
        "  auto r = {1}FromString(text);\n  if (!r) return r.error();\n  v = *r;\n  return {{}};\n}}\n\n",
        kRt, n);
  }

  // An enumeration whose values carry convoy.http and convoy.description is
  // an error-code table: ErrorTable() maps each such value to its ErrorDetail
  // (a record of the same file with HttpErrCode and Description).
  void emitErrorTable(const p::Enum& e) {
    std::vector<std::string> rows;
    for (const auto& v : e.Values) {
      std::string http = annotation(v->Annotations, "convoy.http");
      if (http.empty()) continue;
      rows.push_back(fmt::format("    {{{0}::{1}, mk({2}, {3})}},\n", e.Name, v->Name, http,
                                 cppString(annotation(v->Annotations, "convoy.description"))));
    }
    if (rows.empty()) return;
    header_ += fmt::format(
        "class ErrorDetail;\n// The error table: each code with its HTTP status and description.\n"
        "const std::map<{0}, std::shared_ptr<ErrorDetail>>& ErrorTable();\n",
        e.Name);
    errorTable_ += fmt::format(
        "const std::map<{0}, std::shared_ptr<ErrorDetail>>& ErrorTable() {{\n"
        "  static const auto* table = [] {{\n"
        "    auto mk = [](int16_t code, std::string text) {{\n"
        "      auto d = std::make_shared<ErrorDetail>();\n"
        "      d->HttpErrCode = code;\n      d->Description = std::move(text);\n      return d;\n    }};\n"
        "    return new std::map<{0}, std::shared_ptr<ErrorDetail>>{{\n{1}    }};\n  }}();\n"
        "  return *table;\n}}\n\n",
        e.Name, fmt::join(rows, ""));
  }

  static std::string reqEnumName(p::FieldType r) {
    switch (r) {
      case p::FieldType::Required: return "Required";
      case p::FieldType::Optional: return "Optional";
      default: return "Default";
    }
  }

  // The fast writer's order: fixed-width base types first, then the rest, each by id.
  static std::vector<size_t> fastOrderOf(const std::vector<FieldInfo>& fields) {
    std::vector<size_t> order;
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].fixedWidth) order.push_back(i);
    for (size_t i = 0; i < fields.size(); ++i)
      if (!fields[i].fixedWidth) order.push_back(i);
    return order;
  }

  static std::string reqName(p::FieldType r) {
    switch (r) {
      case p::FieldType::Required: return "required";
      case p::FieldType::Optional: return "optional";
      default: return "default";
    }
  }

  void emitRecord(const RecordInfo& r) {
    const std::string& C = r.cppName;
    std::vector<FieldInfo> fields = r.fields;
    std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.id < b.id; });

    // ---- header ----
    header_ += fmt::format("class {} {{\n public:\n", C);
    for (const auto& f : fields) {
      std::string init;
      if (!f.optionalValue && !f.isStruct && f.wire != "STRING" && f.wire != "LIST" && f.wire != "MAP") init = f.isEnum ? "{}" : (f.wire == "BOOL" ? " = false" : " = 0");
      header_ += fmt::format("  {} {}{};\n", f.heldType, f.ident, init);
    }
    header_ += fmt::format(
        "\n  static const {0}::StructDesc& Descriptor();\n"
        "  // Every field at its zero value, every optional field absent.\n"
        "  void InitDefault();\n\n",
        kRt);
    for (const auto& f : fields) {
      if (f.optionalValue && (f.wire == "LIST" || f.wire == "MAP" || f.idlType == "binary")) {
        // A container or byte string is handed out in place, never copied;
        // an absent one reads as empty (IsSet tells the two apart).
        header_ += fmt::format(
            "  const {0}& Get{1}() const {{\n    static const {0} kAbsent;\n    return {2} ? *{2} : kAbsent;\n  }}\n",
            f.cppType, f.member, f.ident);
        header_ += fmt::format("  void Set{0}(std::optional<{1}> v) {{ {2} = std::move(v); }}\n", f.member, f.cppType, f.ident);
        header_ += fmt::format("  bool IsSet{0}() const {{ return {1}.has_value(); }}\n", f.member, f.ident);
      } else if (f.optionalValue) {
        header_ += fmt::format("  {0} Get{1}() const {{ return {2}.value_or({0}{{}}); }}\n", f.cppType, f.member, f.ident);
        header_ += fmt::format("  void Set{0}(std::optional<{1}> v) {{ {2} = std::move(v); }}\n", f.member, f.cppType, f.ident);
        header_ += fmt::format("  bool IsSet{0}() const {{ return {1}.has_value(); }}\n", f.member, f.ident);
      } else {
        bool byValue = f.fixedWidth || f.isEnum;  // small values are returned by value
        header_ += fmt::format("  {0}{1}{2} Get{3}() const {{ return {4}; }}\n", byValue ? "" : "const ", f.heldType,
                               byValue ? "" : "&", f.member, f.ident);
        header_ += fmt::format("  void Set{0}({1} v) {{ {2} = std::move(v); }}\n", f.member, f.heldType, f.ident);
        if (f.isStruct) header_ += fmt::format("  bool IsSet{0}() const {{ return {1} != nullptr; }}\n", f.member, f.ident);
      }
    }
    header_ += fmt::format(
        "\n  // Fast codec over a byte span.\n"
        "  {0}::ReadStatus FastRead({0}::RBuf buf);\n"
        "  // Writes BLength() bytes; writes nothing and returns 0 when buf is shorter.\n"
        "  int FastWriteNocopy({0}::WBuf buf, {0}::BinaryWriter* w = nullptr) const;\n"
        "  int BLength() const;\n"
        "  // Writes nothing.\n"
        "  int FastWrite({0}::WBuf) const {{ return 0; }}\n"
        "  // Plain codec over a protocol reader or writer.\n"
        "  convoy::Error Read({0}::TProtocol& p);\n"
        "  convoy::Error Write({0}::TProtocol& p) const;\n"
        "  std::string String() const;\n"
        "  bool DeepEqual(const {1}* other) const;\n"
        "  // The fast codec's inner steps: writing without the room check, reading at a nesting depth.\n"
        "  int fastWriteUnchecked(uint8_t* buf, {0}::BinaryWriter* w) const;\n"
        "  int fastReadDepth({0}::RBuf buf, int depth, convoy::Error& err);\n"
        "  // JSON form: keys are the IDL field names; absent optional fields are left out.\n"
        "  {0}::Json ToJSON() const;\n"
        "  convoy::Error FromJSON(const {0}::Json& j);\n"
        "  std::string MarshalJSON() const;\n"
        "  convoy::Error UnmarshalJSON(std::string_view text);\n"
        "  // The field-id-to-name table: \"\" for an unknown id.\n"
        "  static std::string_view FieldIDToName(int16_t id);\n\n",
        kRt, C);
    for (const auto& f : fields) {
      int id = f.id;
      header_ += fmt::format(
          "  {0}::ReadStatus FastReadField{1}({0}::RBuf buf);\n"
          "  int fastWriteField{1}(uint8_t* buf, {0}::BinaryWriter* w) const;\n"
          "  int field{1}Length() const;\n"
          "  convoy::Error ReadField{1}({0}::TProtocol& p);\n"
          "  convoy::Error writeField{1}({0}::TProtocol& p) const;\n"
          "  bool Field{1}DeepEqual(const {2}& src) const;\n",
          kRt, id, f.heldType);
    }
    if (r.kind == RecordInfo::kArgs)
      header_ += "\n  // The held request (possibly absent) as a generic value of its type.\n"
                 "  std::any GetFirstArgument() const;\n";
    if (r.kind == RecordInfo::kResult && !r.innerType.empty())
      header_ += "\n  // The held reply (possibly absent) as a generic value of its type.\n"
                 "  std::any GetResult() const;\n"
                 "  // Stores the reply a generic value carries; a value of another type (or an\n"
                 "  // empty one) is a type mismatch: nothing is stored and an error returned.\n"
                 "  convoy::Error SetSuccess(const std::any& v);\n";
    header_ += "};\n";
    if (r.hasNew) header_ += fmt::format("std::shared_ptr<{0}> New{0}();\n", C);
    header_ += "\n";

    // ---- source ----
    std::string fd = fmt::format("const {0}::StructDesc& {1}::Descriptor() {{\n", kRt, C);
    if (!fields.empty()) {
      fd += fmt::format("  static constexpr {}::FieldDesc kFields[] = {{\n", kRt);
      for (const auto& f : fields) {
        // The tag writes a map's key and value apart with a colon.
        std::string tagType = f.idlType;
        std::replace(tagType.begin(), tagType.end(), ',', ':');
        std::string tag = fmt::format("{},{},{}", f.id, reqName(f.req), tagType);
        std::string reqEnum = reqEnumName(f.req);
        fd += fmt::format(
            "      {{{}, {}, {}, {}::Requiredness::{}, {}::{}, {}, {}, {}, {}, {}, {}::FieldOpsFor<&{}::{}>()}},\n",
            f.id, cppString(f.name), cppString(f.member), kRt, reqEnum, kRt, f.wire, f.fixedWidth ? "true" : "false",
            cppString(f.idlType), cppString(tag), cppString(f.name), int(f.redact), kRt, C, f.ident);
      }
      fd += "  };\n";
      std::vector<size_t> fast = fastOrderOf(fields);
      std::vector<int> required;
      for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].req == p::FieldType::Required) required.push_back(int(i));
      int minId = fields.front().id, maxId = fields.back().id;
      std::vector<int> byId(size_t(maxId - minId + 1), -1);
      for (size_t i = 0; i < fields.size(); ++i) byId[size_t(fields[i].id - minId)] = int(i);
      fd += fmt::format("  static constexpr uint16_t kFast[] = {{{}}};\n", fmt::join(fast, ", "));
      if (!required.empty()) fd += fmt::format("  static constexpr uint16_t kRequired[] = {{{}}};\n", fmt::join(required, ", "));
      fd += fmt::format("  static constexpr int16_t kById[] = {{{}}};\n", fmt::join(byId, ", "));
      fd += fmt::format("  static constexpr {}::StructDesc kDesc{{{}, \"*{}.{}\", \"{}\", kFields, kFast, {}, {}, kById}};\n",
                        kRt, cppString(r.wireName), lastNs(), C, C,
                        required.empty() ? "{}" : "kRequired", minId);
    } else {
      fd += fmt::format("  static constexpr {}::StructDesc kDesc{{{}, \"*{}.{}\", \"{}\", {{}}, {{}}, {{}}, 0, {{}}}};\n", kRt,
                        cppString(r.wireName), lastNs(), C, C);
    }
    fd += "  return kDesc;\n}\n";
    source_ += fd;
    // The fast codec runs over a compile-time field list (fast-writer order)
    // when the message is small enough for it, else through the descriptor.
    std::string lenBody, writeBody, readBody;
    if (fields.size() <= 64) {
      std::vector<std::string> items;
      for (size_t k = 0; k < fields.size(); ++k) {
        size_t i = fastOrderOf(fields)[k];
        const auto& f = fields[i];
        items.push_back(fmt::format("{0}::FastField<&{1}::{2}, {0}::Requiredness::{3}, {4}, {5}>", kRt, C, f.ident,
                                    reqEnumName(f.req), f.id, i));
      }
      source_ += fmt::format("namespace {{\nusing {}FastFields = {}::FieldList<\n    {}>;\n}}  // namespace\n", C, kRt,
                             fmt::join(items, ",\n    "));
      lenBody = fmt::format("{}::FastLengthOf({}FastFields{{}}, this)", kRt, C);
      writeBody = fmt::format("{}::FastWriteOf({}FastFields{{}}, this, buf, w)", kRt, C);
      readBody = fmt::format("{}::FastReadOf({}FastFields{{}}, Descriptor(), this, buf, depth, err)", kRt, C);
    } else {
      lenBody = fmt::format("{}::StructLength(Descriptor(), this)", kRt);
      writeBody = fmt::format("{}::StructFastWrite(Descriptor(), this, buf, w)", kRt);
      readBody = fmt::format("{}::StructFastRead(Descriptor(), this, buf, depth, err)", kRt);
    }
    source_ += fmt::format(
        "int {0}::BLength() const {{ return {2}; }}\n"
        "int {0}::fastWriteUnchecked(uint8_t* buf, {1}::BinaryWriter* w) const {{ return {3}; }}\n"
        "int {0}::fastReadDepth({1}::RBuf buf, int depth, convoy::Error& err) {{ return {4}; }}\n",
        C, kRt, lenBody, writeBody, readBody);
    if (r.hasNew) source_ += fmt::format("std::shared_ptr<{0}> New{0}() {{ return std::make_shared<{0}>(); }}\n", C);
    source_ += fmt::format(
        "void {0}::InitDefault() {{ {1}::StructReset(Descriptor(), this); }}\n"
        "{1}::ReadStatus {0}::FastRead({1}::RBuf buf) {{\n"
        "  {1}::ReadStatus s;\n  s.n = fastReadDepth(buf, {1}::kMaxReadDepth, s.err);\n  return s;\n}}\n"
        "int {0}::FastWriteNocopy({1}::WBuf buf, {1}::BinaryWriter* w) const {{\n"
        "  if (!{1}::RoomFor(BLength(), buf)) return 0;\n  return fastWriteUnchecked(buf.data(), w);\n}}\n"
        "convoy::Error {0}::Read({1}::TProtocol& p) {{ return {1}::StructRead(Descriptor(), this, p, {1}::kMaxReadDepth); }}\n"
        "convoy::Error {0}::Write({1}::TProtocol& p) const {{ return {1}::StructWrite(Descriptor(), this, p); }}\n"
        "std::string {0}::String() const {{ return {1}::StructString(Descriptor(), this); }}\n"
        "bool {0}::DeepEqual(const {0}* other) const {{ return {1}::StructEqual(Descriptor(), this, other); }}\n"
        "{1}::Json {0}::ToJSON() const {{ return {1}::StructToJSON(Descriptor(), this); }}\n"
        "convoy::Error {0}::FromJSON(const {1}::Json& j) {{ return {1}::StructFromJSON(Descriptor(), this, j); }}\n"
        "std::string {0}::MarshalJSON() const {{ return {1}::StructMarshalJSON(Descriptor(), this); }}\n"
        "convoy::Error {0}::UnmarshalJSON(std::string_view text) {{ return {1}::StructUnmarshalJSON(Descriptor(), this, text); }}\n"
        "std::string_view {0}::FieldIDToName(int16_t id) {{ return Descriptor().FieldName(id); }}\n",
        C, kRt);
    for (size_t i = 0; i < fields.size(); ++i) {
      const auto& f = fields[i];
      source_ += fmt::format(
          "{0}::ReadStatus {1}::FastReadField{2}({0}::RBuf buf) {{ return {0}::FieldFastRead(Descriptor(), {3}, this, buf); }}\n"
          "int {1}::fastWriteField{2}(uint8_t* buf, {0}::BinaryWriter* w) const {{ return {0}::FieldFastWrite(Descriptor(), {3}, this, buf, w); }}\n"
          "int {1}::field{2}Length() const {{ return {0}::FieldLength(Descriptor(), {3}, this); }}\n"
          "convoy::Error {1}::ReadField{2}({0}::TProtocol& p) {{ return {0}::FieldRead(Descriptor(), {3}, this, p); }}\n"
          "convoy::Error {1}::writeField{2}({0}::TProtocol& p) const {{ return {0}::FieldWrite(Descriptor(), {3}, this, p); }}\n"
          "bool {1}::Field{2}DeepEqual(const {4}& src) const {{ return {0}::ValueDeepEqual({5}, src); }}\n",
          kRt, C, f.id, i, f.heldType, f.ident);
    }
    if (r.kind == RecordInfo::kArgs) source_ += fmt::format("std::any {}::GetFirstArgument() const {{ return {}; }}\n", C, fields[0].ident);
    if (r.kind == RecordInfo::kResult && !r.innerType.empty()) {
      source_ += fmt::format("std::any {}::GetResult() const {{ return {}; }}\n", C, fields[0].ident);
      source_ += fmt::format(
          "convoy::Error {0}::SetSuccess(const std::any& v) {{\n"
          "  const auto* m = std::any_cast<{1}>(&v);\n"
          "  if (m == nullptr) return convoy::Error::New(\"{0}.SetSuccess: type mismatch\");\n"
          "  {2} = *m;\n  return {{}};\n}}\n",
          C, r.innerType, fields[0].ident);
    }
    source_ += "\n";
  }

  // The package name in type names of error texts ("*monitor.BucketInfo"):
  // the last part of the "go" namespace when the file declares one (so a
  // family can keep its name where the C++ namespace must differ), else of
  // the C++ namespace.
  std::string lastNs() const {
    auto pkg = ast_.GetNamespace("go");
    if (pkg.second && !pkg.first.empty()) {
      auto dot = pkg.first.find_last_of("./");
      return dot == std::string::npos ? pkg.first : pkg.first.substr(dot + 1);
    }
    auto pos = ns_.rfind("::");
    return pos == std::string::npos ? ns_ : ns_.substr(pos + 2);
  }

  const p::Thrift& ast_;
  std::string relPath_;
  std::string ns_;
  std::set<std::string> enums_, structs_;
  std::string header_, source_, errorTable_;
};

}  // namespace

std::string HeaderPathFor(const std::string& relPath) {
  std::string dir = p::pathutil::Dir(relPath);
  std::string s = stem(relPath);
  std::string base = (dir.empty() || dir == ".") ? s : dir + "/" + s;
  return base + "/" + s + ".h";
}

convoy::Result<GeneratedFiles> GenerateCpp(const p::Thrift& ast, const std::string& relPath) {
  return Generator(ast, relPath).run();
}

}  // namespace convoy::tools::idlgen
