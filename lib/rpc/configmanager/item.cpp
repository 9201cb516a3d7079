#include "lib/rpc/configmanager/item.h"

#include <limits>

#include "lib/platform/format.h"

namespace brisk::configmanager {

namespace {

const char* typeName(const JSON& v) {
  switch (v.type()) {
    case JSON::value_t::null:
      return "null";
    case JSON::value_t::object:
      return "object";
    case JSON::value_t::array:
      return "array";
    case JSON::value_t::string:
      return "string";
    case JSON::value_t::boolean:
      return "bool";
    case JSON::value_t::number_float:
      return "float number";
    case JSON::value_t::number_integer:
    case JSON::value_t::number_unsigned:
      return "number";
    default:
      return "value";
  }
}

// The field's value, or null when the key is missing or null.
const JSON* field(const JSON& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || it->is_null()) return nullptr;
  return &*it;
}

convoy::Error mismatch(const char* key, const JSON& got, const char* want) {
  return convoy::Errorf("json: cannot decode %s %s into field %q of type %s", typeName(got), got.dump(), key, want);
}

template <typename T>
convoy::Error readInteger(const JSON& v, const char* key, T* out, const char* want) {
  const JSON* f = field(v, key);
  if (f == nullptr) return {};
  if (f->is_number_unsigned()) {
    uint64_t u = f->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return mismatch(key, *f, want);
    *out = static_cast<T>(u);
    return {};
  }
  if (f->is_number_integer()) {
    int64_t i = f->get<int64_t>();
    if constexpr (std::numeric_limits<T>::is_signed) {
      if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<int64_t>(std::numeric_limits<T>::max()))
        return mismatch(key, *f, want);
    } else {
      if (i < 0 || static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return mismatch(key, *f, want);
    }
    *out = static_cast<T>(i);
    return {};
  }
  return mismatch(key, *f, want);
}

}  // namespace

convoy::Result<JSON> Parse(std::string_view text) {
  JSON v = JSON::parse(text, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return convoy::Unexpected(convoy::Error::New("json: invalid JSON text"));
  return v;
}

convoy::Error ExpectObject(const JSON& v, std::string_view what) {
  if (v.is_null() || v.is_object()) return {};
  return convoy::Errorf("json: cannot decode %s into %s", typeName(v), std::string(what));
}

convoy::Error ReadBool(const JSON& v, const char* key, bool* out) {
  const JSON* f = field(v, key);
  if (f == nullptr) return {};
  if (!f->is_boolean()) return mismatch(key, *f, "bool");
  *out = f->get<bool>();
  return {};
}

convoy::Error ReadInt64(const JSON& v, const char* key, int64_t* out) { return readInteger(v, key, out, "int64"); }
convoy::Error ReadInt(const JSON& v, const char* key, int* out) { return readInteger(v, key, out, "int"); }
convoy::Error ReadUint32(const JSON& v, const char* key, uint32_t* out) { return readInteger(v, key, out, "uint32"); }

convoy::Error ReadDouble(const JSON& v, const char* key, double* out) {
  const JSON* f = field(v, key);
  if (f == nullptr) return {};
  if (!f->is_number()) return mismatch(key, *f, "float64");
  *out = f->get<double>();
  return {};
}

}  // namespace brisk::configmanager
