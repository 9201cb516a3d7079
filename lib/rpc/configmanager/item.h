// Configuration items: small values a configuration source may change at run
// time. A watcher keeps the item in force, decodes a new one from JSON with
// the kind's initializer, compares and swaps.
//
//   auto next = (*initializer)(text);                 // Result<std::shared_ptr<ConfigValueItem>>
//   if (next && !(*next)->EqualsTo(*current)) current = *next;
#pragma once

#include <functional>
#include <stdexcept>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "lib/platform/error.h"

namespace brisk::configmanager {

class ConfigValueItem {
 public:
  virtual ~ConfigValueItem() = default;
  virtual std::shared_ptr<ConfigValueItem> DeepCopy() const = 0;
  // Whether both carry the same settings. Items of two kinds are never
  // compared: that is a programming error (std::logic_error).
  virtual bool EqualsTo(const ConfigValueItem& other) const = 0;
};

// The JSON seam: items decode from a parsed value. Integers are read as
// integers, never through a float, so every number keeps its exact text value.
using JSON = nlohmann::json;

// What an item decodes with: keys it does not know are ignored, keys that
// are missing (or null) leave the fields as they are, and a value of the
// wrong JSON type fails.
class JSONDecodable {
 public:
  virtual ~JSONDecodable() = default;
  virtual convoy::Error DecodeJSON(const JSON& v) = 0;
};

// Parses a JSON text; syntax errors come back as errors.
convoy::Result<JSON> Parse(std::string_view text);

// Field readers for decoders, following the rules above. `v` must be an object.
convoy::Error ReadBool(const JSON& v, const char* key, bool* out);
convoy::Error ReadInt64(const JSON& v, const char* key, int64_t* out);
convoy::Error ReadInt(const JSON& v, const char* key, int* out);
convoy::Error ReadUint32(const JSON& v, const char* key, uint32_t* out);
convoy::Error ReadDouble(const JSON& v, const char* key, double* out);
// Null or an object; anything else fails naming what was expected.
convoy::Error ExpectObject(const JSON& v, std::string_view what);

// Throws std::logic_error for an item of another kind.
template <typename T>
const T& SameKind(const ConfigValueItem& other) {
  const T* t = dynamic_cast<const T*>(&other);
  if (t == nullptr) throw std::logic_error(std::string("config item of another kind: ") + typeid(other).name());
  return *t;
}

using Initializer = std::function<convoy::Result<std::shared_ptr<ConfigValueItem>>(std::string_view json)>;

// An initializer of items made by `alloc` and decoded from the text.
// T is both a ConfigValueItem and JSONDecodable.
template <typename T>
Initializer JsonInitializer(std::function<std::shared_ptr<T>()> alloc) {
  return [alloc](std::string_view text) -> convoy::Result<std::shared_ptr<ConfigValueItem>> {
    auto item = alloc();
    auto parsed = Parse(text);
    if (!parsed) return convoy::Unexpected(parsed.error());
    if (convoy::Error e = item->DecodeJSON(*parsed)) return convoy::Unexpected(e);
    return std::shared_ptr<ConfigValueItem>(std::move(item));
  };
}

}  // namespace brisk::configmanager
