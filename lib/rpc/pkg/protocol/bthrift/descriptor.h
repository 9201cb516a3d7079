// Static descriptors of generated messages and enumerations: per field its
// id, IDL name, member name, requiredness, wire type, the annotations of the
// field (the tag-compiled codec's tag, the JSON key, redaction) and the
// type-erased operations on the member that holds it. The codecs, the text
// form, equality and JSON (struct_codec.h) walk these descriptors; generated
// code only declares them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/platform/error.h"
#include "lib/rpc/pkg/protocol/bthrift/binary.h"

namespace brisk::bthrift {

class TProtocol;
class MemoryProtocol;
class JsonWriter;
class JsonReader;
struct FieldDesc;
struct StructDesc;

using Json = nlohmann::ordered_json;

enum class Requiredness : uint8_t { Default = 0, Required = 1, Optional = 2 };

// Where a field's value is never shown, and how JSON shows an absent one
// (the bits of FieldDesc::redact).
enum Redact : uint8_t {
  kRedactNone = 0,
  kRedactText = 1,  // the text form shows the member name and nothing after the colon
  kRedactJSON = 2,  // the JSON form leaves the key out
  // Not a redaction: an absent optional field is written as null instead of
  // being left out (the key is always there).
  kJSONNullWhenAbsent = 4,
};

struct EnumValueDesc {
  int64_t value;
  std::string_view name;
  // False for a member that JSON writes under its name but never reads (a
  // value only the service itself sets).
  bool jsonReadable = true;
};

struct EnumDesc {
  std::string_view name;                    // "ProtoVersion"
  std::span<const EnumValueDesc> values;    // the named values
  std::string_view parseError;              // "not a valid ProtoVersion string"

  // The value's name, "<UNSET>" for an unnamed value.
  std::string_view NameOf(int64_t v) const {
    for (const auto& e : values)
      if (e.value == v) return e.name;
    return "<UNSET>";
  }
  // The value of exactly this name (case included).
  bool Parse(std::string_view s, int64_t& v) const {
    for (const auto& e : values)
      if (e.name == s) {
        v = e.value;
        return true;
      }
    return false;
  }
  // As Parse, for a name read from JSON: members JSON does not read are refused.
  bool ParseJSON(std::string_view s, int64_t& v) const {
    for (const auto& e : values)
      if (e.name == s && e.jsonReadable) {
        v = e.value;
        return true;
      }
    return false;
  }
};

// Operations on the member of one field of a record (`rec` is the record).
struct FieldOps {
  bool (*isSet)(const void* rec);  // present (required and default fields: always)
  int (*length)(const FieldDesc& f, const void* rec);  // header and value, 0 when not written
  int (*fastWrite)(const FieldDesc& f, const void* rec, uint8_t* buf, BinaryWriter* w);  // header and value
  int (*fastRead)(const FieldDesc& f, void* rec, RBuf buf, int depth, convoy::Error& err);  // the value
  convoy::Error (*read)(const FieldDesc& f, void* rec, TProtocol& p, int depth);  // the value
  // The same over the in-memory protocol, its calls resolved at compile time.
  convoy::Error (*readMemory)(const FieldDesc& f, void* rec, MemoryProtocol& p, int depth);
  convoy::Error (*writeValue)(const FieldDesc& f, const void* rec, TProtocol& p);  // the value
  bool (*equal)(const void* a, const void* b);
  void (*text)(const FieldDesc& f, const void* rec, std::string& out);
  bool (*jsonShown)(const FieldDesc& f, const void* rec);  // whether the JSON writer writes it
  void (*writeJson)(const FieldDesc& f, const void* rec, JsonWriter& w);  // the value
  convoy::Error (*readJson)(const FieldDesc& f, void* rec, JsonReader& r);  // the value (null included)
  void (*reset)(void* rec);
};

struct FieldDesc {
  int16_t id;
  std::string_view name;        // IDL name: wire name, field-name table, default JSON key
  std::string_view member;      // record member name
  Requiredness req;
  TType wire;
  bool fixedWidth;              // bool, byte, i16, i32, i64, double: written first by the fast codec
  std::string_view idlType;     // the type as the IDL writes it: "string", "list<ObjectInfo>"
  std::string_view sparrowTag;  // "1,required,string"
  std::string_view jsonKey;
  uint8_t redact;               // Redact bits (kJSONNullWhenAbsent included)
  const FieldOps* ops;
};

// The field's Thrift annotation: its IDL name and id, then "required" or
// "optional" where the IDL says so ("TaskID,1,required", "start,1").
inline std::string ThriftTagOf(const FieldDesc& f) {
  std::string t(f.name);
  t += ',';
  t += std::to_string(f.id);
  if (f.req == Requiredness::Required) t += ",required";
  else if (f.req == Requiredness::Optional) t += ",optional";
  return t;
}

// The field's JSON annotation: its key, and ",omitempty" on an optional
// field, which the JSON writer leaves out when it is absent or empty.
inline std::string JSONTagOf(const FieldDesc& f) {
  std::string t(f.jsonKey);
  if (f.req == Requiredness::Optional) t += ",omitempty";
  return t;
}

struct StructDesc {
  std::string_view name;        // struct name handed to WriteStructBegin
  std::string_view typeName;    // "*monitor.BucketInfo", for error texts
  std::string_view textName;    // "BucketInfo", for the text form
  std::span<const FieldDesc> fields;        // ascending id
  std::span<const uint16_t> fastOrder;      // field indices in fast-writer order
  std::span<const uint16_t> required;       // indices of required fields, ascending id
  int16_t minId;                            // byId[id - minId] is a field index or -1
  std::span<const int16_t> byId;

  const FieldDesc* Find(int16_t id) const {
    int i = int(id) - int(minId);
    if (i < 0 || size_t(i) >= byId.size() || byId[size_t(i)] < 0) return nullptr;
    return &fields[size_t(byId[size_t(i)])];
  }
  int IndexOf(int16_t id) const {
    int i = int(id) - int(minId);
    if (i < 0 || size_t(i) >= byId.size()) return -1;
    return byId[size_t(i)];
  }
  // The field-id-to-name table: the IDL name of the id, "" when none.
  std::string_view FieldName(int16_t id) const {
    const FieldDesc* f = Find(id);
    return f ? f->name : std::string_view();
  }
};

// One generated message type, for tools that pick a type by name: each
// family lists its messages in `MessageTypes()`.
struct MessageTypeEntry {
  std::string_view name;             // family-qualified: "server.ObjectEndpoint"
  const StructDesc& (*desc)();
  std::shared_ptr<void> (*make)();   // a new message at its zero value
};

}  // namespace brisk::bthrift
