// Field-by-field JSON reading with the records' stored-form rules: a missing
// key or null leaves the field as it is, a value of the wrong kind is skipped
// and remembered (the first such error is reported), the rest still decodes.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/platform/error.h"

namespace convoy::server::model {

class JsonFields {
 public:
  explicit JsonFields(const nlohmann::json& obj, std::string_view type) : obj_(obj), type_(type) {}

  // Reads a plain value (text, flag, integer, list of texts) into `dst`.
  template <typename T>
  JsonFields& Get(const char* key, T& dst) {
    const nlohmann::json* v = find(key);
    if (!v) return *this;
    if (!read(*v, dst)) mismatch(key, *v);
    return *this;
  }

  // Reads a value with a custom decoder `fn(const json&, T&) -> Error`.
  template <typename T, typename Fn>
  JsonFields& With(const char* key, T& dst, Fn&& fn) {
    const nlohmann::json* v = find(key);
    if (!v) return *this;
    if (Error e = fn(*v, dst); e && !err_) err_ = e;
    return *this;
  }

  const Error& Err() const { return err_; }

 private:
  const nlohmann::json* find(const char* key) const {
    auto it = obj_.find(key);
    if (it == obj_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  void mismatch(const char* key, const nlohmann::json& v) {
    if (err_) return;
    err_ = Error::New("json: cannot unmarshal " + std::string(v.type_name()) + " into field " + std::string(type_) +
                      "." + key);
  }

  static bool read(const nlohmann::json& v, std::string& dst) {
    if (!v.is_string()) return false;
    dst = v.get_ref<const std::string&>();
    return true;
  }
  static bool read(const nlohmann::json& v, bool& dst) {
    if (!v.is_boolean()) return false;
    dst = v.get<bool>();
    return true;
  }
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  static bool read(const nlohmann::json& v, T& dst) {
    if (v.is_number_unsigned()) {
      auto u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
      dst = static_cast<T>(u);
      return true;
    }
    if (v.is_number_integer()) {
      auto s = v.get<int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (s < 0) return false;
      } else {
        if (s < std::numeric_limits<T>::min() || s > std::numeric_limits<T>::max()) return false;
      }
      dst = static_cast<T>(s);
      return true;
    }
    return false;
  }
  template <typename E>
    requires std::is_enum_v<E>
  static bool read(const nlohmann::json& v, E& dst) {
    std::underlying_type_t<E> raw{};
    if (!read(v, raw)) return false;
    dst = static_cast<E>(raw);
    return true;
  }
  static bool read(const nlohmann::json& v, std::vector<std::string>& dst) {
    if (!v.is_array()) return false;
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      if (item.is_null()) {
        out.emplace_back();
        continue;
      }
      if (!item.is_string()) return false;
      out.push_back(item.get<std::string>());
    }
    dst = std::move(out);
    return true;
  }

  const nlohmann::json& obj_;
  std::string_view type_;
  Error err_;
};

// Parses `text` as one JSON value; the error text follows the decoder's
// syntax message.
Result<nlohmann::json> ParseJson(std::string_view text);

}  // namespace convoy::server::model
