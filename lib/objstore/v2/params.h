// Where the fields of an input record travel: one static table per record type
// (accessor, location, name, flags) that the request builder walks to send the
// fields as headers, user metadata and query parameters.
//
//   template <> struct nox::ParamTable<MyInput> {
//     static std::span<const nox::ParamField> Fields() {
//       static const nox::ParamField f[] = {
//           nox::HeaderField<&MyInput::IfMatch>("If-Match"),
//           nox::QueryField<&MyInput::Offset>("offset", "0"),   // 0 is sent as "0"
//           nox::MetaField<&MyInput::Meta>(),
//       };
//       return f;
//     }
//   };
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "lib/objstore/v2/enum/enum.h"
#include "lib/platform/clock.h"

namespace nox {

enum class Location { kNone, kHeader, kHeaders, kQuery };

struct ParamField;

// An embedded record and its own table.
struct ParamRecord {
  const void* rec = nullptr;
  std::span<const ParamField> fields;
};

// The value of one field as the builder sees it.
using ParamValue = std::variant<std::monostate, std::string, int64_t, bool, convoy::TimePoint,
                                const std::map<std::string, std::string>*, ParamRecord>;

struct ParamField {
  Location location = Location::kNone;
  std::string_view locationName;
  bool encodeChinese = false;
  std::string_view defaultText;  // sent for an integer field whose value is 0
  ParamValue (*get)(const void* rec) = nullptr;
};

// Specialised per input record type.
template <typename T>
struct ParamTable;

template <typename T>
concept HasParamTable = requires { ParamTable<T>::Fields(); };

namespace internal {

template <typename M>
struct MemberOf;
template <typename C, typename F>
struct MemberOf<F C::*> {
  using Class = C;
  using Field = F;
};

inline ParamValue toParam(const std::string& v) { return v; }
inline ParamValue toParam(bool v) { return v; }
inline ParamValue toParam(const convoy::TimePoint& v) { return v; }
inline ParamValue toParam(const std::map<std::string, std::string>& v) { return &v; }
template <typename Tag>
ParamValue toParam(const enums::TextType<Tag>& v) {
  return v.String();
}
template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
ParamValue toParam(T v) {
  return static_cast<int64_t>(v);
}
template <typename T>
  requires HasParamTable<T>
ParamValue toParam(const T& v) {
  return ParamRecord{&v, ParamTable<T>::Fields()};
}

template <auto M>
ParamValue get(const void* rec) {
  using C = typename MemberOf<decltype(M)>::Class;
  return toParam(static_cast<const C*>(rec)->*M);
}

}  // namespace internal

template <auto M>
constexpr ParamField HeaderField(std::string_view name, bool encodeChinese = false) {
  return ParamField{Location::kHeader, name, encodeChinese, {}, &internal::get<M>};
}
template <auto M>
constexpr ParamField QueryField(std::string_view name, std::string_view defaultText = {}) {
  return ParamField{Location::kQuery, name, false, defaultText, &internal::get<M>};
}
template <auto M>
constexpr ParamField MetaField() {
  return ParamField{Location::kHeaders, {}, false, {}, &internal::get<M>};
}
// An embedded record whose own fields are sent too.
template <auto M>
constexpr ParamField EmbeddedField() {
  return ParamField{Location::kNone, {}, false, {}, &internal::get<M>};
}

// The headers that describe a stored object and who may use it, sent alike by
// every request that writes one (puts, appends, multipart starts, copies).
template <typename T>
constexpr std::array<ParamField, 13> ObjectAttributeHeaders() {
  return {
      HeaderField<&T::CacheControl>("Cache-Control"),
      HeaderField<&T::ContentDisposition>("Content-Disposition", true),
      HeaderField<&T::ContentEncoding>("Content-Encoding"),
      HeaderField<&T::ContentLanguage>("Content-Language"),
      HeaderField<&T::ContentType>("Content-Type"),
      HeaderField<&T::Expires>("Expires"),
      HeaderField<&T::ACL>("X-Nox-Acl"),
      HeaderField<&T::GrantFullControl>("X-Nox-Grant-Full-Control"),
      HeaderField<&T::GrantRead>("X-Nox-Grant-Read"),
      HeaderField<&T::GrantReadAcp>("X-Nox-Grant-Read-Acp"),
      HeaderField<&T::GrantWriteAcp>("X-Nox-Grant-Write-Acp"),
      HeaderField<&T::WebsiteRedirectLocation>("X-Nox-Website-Redirect-Location"),
      HeaderField<&T::StorageClass>("X-Nox-Storage-Class"),
  };
}

// One table from several parts, in the order given.
template <std::size_t... N>
constexpr std::array<ParamField, (N + ...)> JoinFields(const std::array<ParamField, N>&... parts) {
  std::array<ParamField, (N + ...)> out{};
  std::size_t i = 0;
  ((std::copy(parts.begin(), parts.end(), out.begin() + i), i += N), ...);
  return out;
}

}  // namespace nox
