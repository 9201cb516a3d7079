// printf-style text forms with the verbs the system's messages are written in
// (%v %+v %#v %s %d %q %x %X %o %b %c %e %f %g %t %p %T %w %%), flags, widths
// and precisions. Formatting never fails: a missing, extra or mistyped
// argument shows up in the text ("%!d(MISSING)", "%!(EXTRA int=3)",
// "%!d(string=hi)") instead of crashing.
//
//   std::string s = convoy::Sprintf("copied %d objects in %v", n, elapsed);
//   convoy::Error e = convoy::Errorf("open %q: %w", path, cause);   // Is(e, cause)
//
// Values print by kind: booleans, integers, floats (shortest round-trip form),
// texts, `Error` (its text; an empty one is "<nil>"), `Duration` ("1m30s"),
// `TimePoint`, pointers, `std::optional` (empty is "<nil>"), sequences
// ("[a b c]"), maps ("map[k:v]", sorted by key), any type with a member
// `std::string String() const`, and records with a member
// `void FormatFields(auto& f) const { f("Bucket", bucket)("Key", key); }`
// ("{b k}" with %v, "{Bucket:b Key:k}" with %+v). `Typed(value, "*pkg.Name")`
// names the type that %T and the error forms show. Outside Errorf, %w prints
// like %v.
#pragma once

#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "lib/platform/clock.h"
#include "lib/platform/error.h"

namespace convoy {

// A value with an explicit type name for %T and the error forms. It refers to
// the value: use it inline, as an argument.
template <typename T>
struct TypedValue {
  const T& value;
  std::string_view name;
};

template <typename T>
TypedValue<T> Typed(const T& value, std::string_view name) {
  return TypedValue<T>{value, name};
}

namespace internal {

class FmtPrinter;

enum class FmtKind : uint8_t {
  kNil,        // absent value: empty Error, nullptr, empty optional
  kBool,
  kInt,
  kUint,
  kFloat,
  kString,
  kBytes,
  kError,
  kDuration,
  kTime,
  kPointer,
  kStringer,   // has String()
  kList,
  kMap,
  kRecord,     // has FormatFields()
  kRecordPtr,  // pointer to a record: "&{...}" at the top level
};

using FmtTypeFn = void (*)(std::string& out);
using FmtVisitFn = void (*)(FmtPrinter& p, const void* obj);
using FmtTextFn = std::string (*)(const void* obj);

// One type-erased argument; built on the caller's stack, never allocates.
struct FmtArg {
  FmtKind kind = FmtKind::kNil;
  uint8_t bits = 0;            // integer and float width; 0 for the natural int;
                               // for kStringer and kPointer one of the flags below
  std::string_view typeName;   // explicit name (Typed); empty: derived
  FmtTypeFn typeFn = nullptr;  // derives the type name on demand
  union {
    bool b;
    int64_t i;
    uint64_t u;
    double f;
    const char* s;
    const void* obj;
  } v{};
  size_t n = 0;  // length of a text or byte string
  FmtVisitFn visit = nullptr;
  FmtTextFn text = nullptr;
};

// kStringer: the value was given by pointer. kPointer: a null pointer to a
// type that prints through a text (prints "<nil>" for the text verbs).
inline constexpr uint8_t kFmtViaPointer = 1;
inline constexpr uint8_t kFmtNullTextPointer = 2;

// Hooks the templates below call back into the printer with.
void fmtListElem(FmtPrinter& p, const FmtArg& elem, size_t index);
void fmtMapEntry(FmtPrinter& p, const FmtArg& key, const FmtArg& value, size_t index);
void fmtField(FmtPrinter& p, std::string_view name, const FmtArg& value, size_t index);
void appendTypeName(std::string& out, const std::type_info& type);

void formatTo(std::string& out, std::string_view format, const FmtArg* args, size_t count);
void formatLnTo(std::string& out, const FmtArg* args, size_t count);
Error errorf(std::string_view format, const FmtArg* args, size_t count);

template <typename T>
struct IsTyped : std::false_type {};
template <typename T>
struct IsTyped<TypedValue<T>> : std::true_type {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsDuration : std::false_type {};
template <typename R, typename P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};

template <typename T>
struct IsSystemTime : std::false_type {};
template <typename D>
struct IsSystemTime<std::chrono::time_point<std::chrono::system_clock, D>> : std::true_type {};

template <typename T>
struct IsSmartPtr : std::false_type {};
template <typename T, typename D>
struct IsSmartPtr<std::unique_ptr<T, D>> : std::true_type {};
template <typename T>
struct IsSmartPtr<std::shared_ptr<T>> : std::true_type {};

template <typename T>
concept HasString = requires(const T& t) {
  { t.String() } -> std::convertible_to<std::string>;
};

// Collects the fields a record lists in FormatFields.
class FmtFieldSink;

template <typename T>
concept HasFields = requires(const T& t, FmtFieldSink& f) { t.FormatFields(f); };

template <typename T>
concept IsTextLike = std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                     std::is_same_v<T, const char*> || std::is_same_v<T, char*> ||
                     (std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>);

template <typename T>
concept IsMapLike = requires {
  typename T::key_type;
  typename T::mapped_type;
} && std::ranges::range<T>;

template <typename T>
concept IsByteElem = std::is_same_v<T, uint8_t> || std::is_same_v<T, std::byte> || std::is_same_v<T, char>;

// Paths and the like: a range of themselves that holds a native text.
template <typename T>
concept HasNativeText = requires(const T& t) {
  { t.native() } -> std::convertible_to<const std::string&>;
};

template <typename T>
concept IsByteRange = std::ranges::contiguous_range<T> && IsByteElem<std::ranges::range_value_t<T>>;

template <typename T>
concept IsSortedMap = requires { typename T::key_compare; };

template <typename T>
void typeNameOf(std::string& out);

template <typename T>
FmtArg makeArg(const T& x);

template <typename T>
void visitList(FmtPrinter& p, const void* obj) {
  size_t i = 0;
  for (const auto& e : *static_cast<const T*>(obj)) fmtListElem(p, makeArg(e), i++);
}

template <typename T>
void visitMap(FmtPrinter& p, const void* obj) {
  const T& m = *static_cast<const T*>(obj);
  size_t i = 0;
  if constexpr (IsSortedMap<T>) {
    for (const auto& [k, v] : m) fmtMapEntry(p, makeArg(k), makeArg(v), i++);
  } else {
    // Unordered maps print in key order, so the text does not depend on hashing.
    std::vector<const typename T::value_type*> entries;
    entries.reserve(m.size());
    for (const auto& e : m) entries.push_back(&e);
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (auto* e : entries) fmtMapEntry(p, makeArg(e->first), makeArg(e->second), i++);
  }
}

class FmtFieldSink {
 public:
  explicit FmtFieldSink(FmtPrinter& p) : p_(p) {}
  template <typename V>
  FmtFieldSink& operator()(std::string_view name, const V& value) {
    fmtField(p_, name, makeArg(value), index_++);
    return *this;
  }

 private:
  FmtPrinter& p_;
  size_t index_ = 0;
};

template <typename T>
void visitRecord(FmtPrinter& p, const void* obj) {
  FmtFieldSink sink(p);
  static_cast<const T*>(obj)->FormatFields(sink);
}

template <typename T>
std::string stringOf(const void* obj) {
  return std::string(static_cast<const T*>(obj)->String());
}

template <typename T>
void typeNameOf(std::string& out) {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    out += "bool";
  } else if constexpr (IsTextLike<U> || HasNativeText<U>) {
    out += "string";
  } else if constexpr (std::is_same_v<U, Duration> || IsDuration<U>::value) {
    out += "time.Duration";
  } else if constexpr (IsSystemTime<U>::value) {
    out += "time.Time";
  } else if constexpr (std::is_same_v<U, Error>) {
    out += "error";
  } else if constexpr (std::is_same_v<U, char> || std::is_same_v<U, char32_t>) {
    out += "int32";
  } else if constexpr (std::is_same_v<U, float>) {
    out += "float32";
  } else if constexpr (std::is_floating_point_v<U>) {
    out += "float64";
  } else if constexpr (std::is_integral_v<U>) {
    if constexpr (std::is_unsigned_v<U>) out += "uint";
    else out += "int";
    if constexpr (std::is_same_v<U, int> || std::is_same_v<U, unsigned int>) return;
    out += std::to_string(sizeof(U) * 8);
  } else if constexpr (IsOptional<U>::value) {
    out += '*';
    typeNameOf<typename U::value_type>(out);
  } else if constexpr (IsSmartPtr<U>::value) {
    out += '*';
    typeNameOf<typename U::element_type>(out);
  } else if constexpr (std::is_pointer_v<U>) {
    out += '*';
    typeNameOf<std::remove_pointer_t<U>>(out);
  } else if constexpr (HasString<U> || HasFields<U> || std::is_enum_v<U>) {
    appendTypeName(out, typeid(U));
  } else if constexpr (IsByteRange<U>) {
    out += "[]uint8";
  } else if constexpr (IsMapLike<U>) {
    out += "map[";
    typeNameOf<typename U::key_type>(out);
    out += ']';
    typeNameOf<typename U::mapped_type>(out);
  } else if constexpr (std::ranges::range<U>) {
    out += "[]";
    typeNameOf<std::ranges::range_value_t<U>>(out);
  } else {
    appendTypeName(out, typeid(U));
  }
}

template <typename T>
FmtArg makeArg(const T& x) {
  using U = std::remove_cv_t<T>;
  FmtArg a;
  if constexpr (IsTyped<U>::value) {
    a = makeArg(x.value);
    a.typeName = x.name;
    return a;
  } else if constexpr (std::is_same_v<U, FmtArg>) {
    return x;
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return a;
  } else if constexpr (std::is_same_v<U, bool> || std::is_same_v<U, std::vector<bool>::const_reference> ||
                       std::is_same_v<U, std::vector<bool>::reference>) {
    a.kind = FmtKind::kBool;
    a.v.b = static_cast<bool>(x);
  } else if constexpr (IsTextLike<U>) {
    std::string_view s;
    if constexpr (std::is_pointer_v<U>) {
      if (x == nullptr) return a;  // a null text prints "<nil>" rather than crashing
      s = std::string_view(x);
    } else if constexpr (std::is_array_v<U>) {
      // A char array need not be terminated: never read past its end.
      const char* end = std::find(x, x + std::extent_v<U>, '\0');
      s = std::string_view(x, static_cast<size_t>(end - x));
    } else {
      s = std::string_view(x);
    }
    a.kind = FmtKind::kString;
    a.v.s = s.data();
    a.n = s.size();
  } else if constexpr (std::is_same_v<U, Error>) {
    if (!x) return a;
    a.kind = FmtKind::kError;
    a.v.obj = &x;
  } else if constexpr (IsDuration<U>::value) {
    a.kind = FmtKind::kDuration;
    a.v.i = std::chrono::duration_cast<Duration>(x).count();
  } else if constexpr (IsSystemTime<U>::value) {
    a.kind = FmtKind::kTime;
    a.v.i = std::chrono::time_point_cast<Duration>(x).time_since_epoch().count();
  } else if constexpr (std::is_same_v<U, char> || std::is_same_v<U, char32_t> ||
                       std::is_same_v<U, char16_t> || std::is_same_v<U, wchar_t>) {
    // A character is a code point: %v prints its number, %c and %q the character.
    a.kind = FmtKind::kInt;
    a.bits = 32;
    a.v.i = static_cast<int64_t>(x);
  } else if constexpr (std::is_integral_v<U>) {
    constexpr bool natural = std::is_same_v<U, int> || std::is_same_v<U, unsigned int>;
    a.bits = natural ? 0 : static_cast<uint8_t>(sizeof(U) * 8);
    if constexpr (std::is_signed_v<U>) {
      a.kind = FmtKind::kInt;
      a.v.i = static_cast<int64_t>(x);
    } else {
      a.kind = FmtKind::kUint;
      a.v.u = static_cast<uint64_t>(x);
    }
  } else if constexpr (std::is_floating_point_v<U>) {
    a.kind = FmtKind::kFloat;
    a.bits = std::is_same_v<U, float> ? 32 : 64;
    a.v.f = static_cast<double>(x);
  } else if constexpr (HasNativeText<U>) {
    const std::string& s = x.native();
    a.kind = FmtKind::kString;
    a.v.s = s.data();
    a.n = s.size();
    a.typeFn = &typeNameOf<U>;
  } else if constexpr (HasString<U>) {
    a.kind = FmtKind::kStringer;
    a.v.obj = &x;
    a.text = &stringOf<U>;
    a.typeFn = &typeNameOf<U>;
  } else if constexpr (HasFields<U>) {
    a.kind = FmtKind::kRecord;
    a.v.obj = &x;
    a.visit = &visitRecord<U>;
    a.typeFn = &typeNameOf<U>;
  } else if constexpr (std::is_enum_v<U>) {
    a = makeArg(static_cast<std::underlying_type_t<U>>(x));
    a.typeFn = &typeNameOf<U>;
  } else if constexpr (IsOptional<U>::value) {
    if (!x.has_value()) return a;
    return makeArg(*x);
  } else if constexpr (IsSmartPtr<U>::value) {
    a = makeArg(x.get());
    a.typeFn = &typeNameOf<U>;
  } else if constexpr (std::is_pointer_v<U>) {
    using P = std::remove_cv_t<std::remove_pointer_t<U>>;
    a.typeFn = &typeNameOf<U>;
    if constexpr (HasString<P>) {
      if (x != nullptr) {
        a.kind = FmtKind::kStringer;
        a.bits = kFmtViaPointer;
        a.v.obj = x;
        a.text = &stringOf<P>;
        return a;
      }
      a.bits = kFmtNullTextPointer;
    } else if constexpr (HasFields<P>) {
      if (x != nullptr) {
        a.kind = FmtKind::kRecordPtr;
        a.v.obj = x;
        a.visit = &visitRecord<P>;
        return a;
      }
    }
    a.kind = FmtKind::kPointer;
    a.v.u = reinterpret_cast<uintptr_t>(static_cast<const volatile void*>(x));
  } else if constexpr (IsByteRange<U>) {
    a.kind = FmtKind::kBytes;
    a.v.s = reinterpret_cast<const char*>(std::ranges::data(x));
    a.n = std::ranges::size(x);
    a.typeFn = &typeNameOf<U>;
  } else if constexpr (IsMapLike<U>) {
    a.kind = FmtKind::kMap;
    a.v.obj = &x;
    a.visit = &visitMap<U>;
    a.typeFn = &typeNameOf<U>;
  } else if constexpr (std::ranges::range<U>) {
    a.kind = FmtKind::kList;
    a.v.obj = &x;
    a.visit = &visitList<U>;
    a.typeFn = &typeNameOf<U>;
  } else {
    static_assert(sizeof(U) == 0,
                  "not printable: give the type a String() or FormatFields() member");
  }
  return a;
}

}  // namespace internal

// Formats `args` by `format`.
template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  std::string out;
  if constexpr (sizeof...(Args) == 0) {
    internal::formatTo(out, format, nullptr, 0);
  } else {
    const internal::FmtArg list[] = {internal::makeArg(args)...};
    internal::formatTo(out, format, list, sizeof...(Args));
  }
  return out;
}

// The operand form: each argument in its default (%v) rendering, single blanks
// between them and a line end after the last.
//
//   convoy::Sprintln("copied", 3, "objects") == "copied 3 objects\n"
template <typename... Args>
std::string Sprintln(const Args&... args) {
  std::string out;
  if constexpr (sizeof...(Args) == 0) {
    internal::formatLnTo(out, nullptr, 0);
  } else {
    const internal::FmtArg list[] = {internal::makeArg(args)...};
    internal::formatLnTo(out, list, sizeof...(Args));
  }
  return out;
}

// An error whose text is Sprintf(format, args...). The first `Error` consumed
// by %w becomes its cause, so `Is` finds it and its kind and code carry over.
template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return internal::errorf(format, nullptr, 0);
  } else {
    const internal::FmtArg list[] = {internal::makeArg(args)...};
    return internal::errorf(format, list, sizeof...(Args));
  }
}

}  // namespace convoy
