// Field access of record types for the reflective codec: each record type
// lists its fields in declaration order (member pointers), and the codec
// reads, writes, zero-tests and prints them position by position, driven by
// the record's structure description.
//
//   const RecordType& MyRecordType() {
//     static const RecordType t = RecordBuilder<MyRecord>("pkg.MyRecord")
//         .Field("Name", &MyRecord::Name)
//         .Field("Items", &MyRecord::Items)
//         .Build();
//     return t;
//   }
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "lib/idlcraft/meta/protocol.h"

namespace idlcraft::meta {

struct TypeMeta;

// Ends the process with `msg`: programming errors in registrations and
// descriptions are not recoverable.
[[noreturn]] void Fatal(const std::string& msg);

// How deep records may nest when read; deeper input fails instead of
// exhausting the stack.
inline constexpr int kMaxReadDepth = 1000;
extern const convoy::Error ErrNestingTooDeep;
// "record refers back to itself": writing a cyclic graph of records.
extern const convoy::Error ErrCyclicRecord;

struct StructEntry;
// The registry entry of a record type, or nullptr.
const StructEntry* LookupEntry(std::type_index type);
// Reads / writes the record `rec` (of the entry's type) field by field.
convoy::Error ReadRecord(const convoy::Context& ctx, Protocol& p, const StructEntry& e, void* rec, int depth);
convoy::Error WriteRecord(const convoy::Context& ctx, Protocol& p, const StructEntry& e, const void* rec);
std::shared_ptr<void> NewRecord(const StructEntry& e);
const std::string& EntryTypeName(const StructEntry& e);
// The demangled name of a C++ type, for messages about types never registered.
std::string TypeNameOf(std::type_index type);

// Appends the text form of a value (the codec's print rules) to `out`.
template <typename V, typename Enable = void>
struct ValuePrinter;

namespace internal {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsSharedPtr : std::false_type {};
template <typename T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsMap : std::false_type {};
template <typename K, typename V>
struct IsMap<std::map<K, V>> : std::true_type {};

template <typename T>
inline constexpr bool kIsScalar = std::is_arithmetic_v<T> || std::is_enum_v<T>;

std::string typeIdText(TTypeID t);

// Reads one wire scalar of type `t` and stores it into `out`.
template <typename S>
convoy::Error readScalar(const convoy::Context& ctx, Protocol& p, TTypeID t, S& out) {
  auto store = [&](auto r) -> convoy::Error {
    if (!r) return r.error();
    if constexpr (std::is_enum_v<S>) {
      out = static_cast<S>(static_cast<std::underlying_type_t<S>>(*r));
    } else {
      out = static_cast<S>(*r);
    }
    return {};
  };
  switch (t) {
    case TTypeID::BOOL: return store(p.ReadBool(ctx));
    case TTypeID::BYTE: return store(p.ReadByte(ctx));
    case TTypeID::DOUBLE: return store(p.ReadDouble(ctx));
    case TTypeID::I16: return store(p.ReadI16(ctx));
    case TTypeID::I32: return store(p.ReadI32(ctx));
    case TTypeID::I64: return store(p.ReadI64(ctx));
    case TTypeID::STRING: Fatal("cannot decode STRING into a number field");
    case TTypeID::STRUCT: Fatal("expect pointer type to a struct: number");
    case TTypeID::MAP:
    case TTypeID::SET:
    case TTypeID::LIST: Fatal("cannot decode a container into a number field");
    default: Fatal("invalid typeID: " + std::to_string(static_cast<int64_t>(t)));
  }
}

template <typename S>
convoy::Error writeScalar(const convoy::Context& ctx, Protocol& p, TTypeID t, S v) {
  const auto n = static_cast<int64_t>(v);
  switch (t) {
    case TTypeID::BOOL: return p.WriteBool(ctx, n != 0);
    case TTypeID::BYTE: return p.WriteByte(ctx, static_cast<int8_t>(n));
    case TTypeID::I16: return p.WriteI16(ctx, static_cast<int16_t>(n));
    case TTypeID::I32: return p.WriteI32(ctx, static_cast<int32_t>(n));
    case TTypeID::I64: return p.WriteI64(ctx, n);
    case TTypeID::DOUBLE:
      if constexpr (std::is_floating_point_v<S>) return p.WriteDouble(ctx, static_cast<double>(v));
      return p.WriteDouble(ctx, static_cast<double>(n));
    case TTypeID::STRING: Fatal("cannot encode a number field as STRING");
    case TTypeID::STRUCT: Fatal("cannot encode a number field as STRUCT");
    case TTypeID::MAP:
    case TTypeID::SET:
    case TTypeID::LIST: Fatal("cannot encode a number field as a container");
    default: Fatal("invalid typeID: " + std::to_string(static_cast<int64_t>(t)));
  }
}

// Elements to reserve for a container that announces `size` entries: never
// more than the bytes that can still arrive (each entry takes at least one).
inline size_t reserveBound(const Protocol& p, int64_t size) {
  int64_t remain = p.RemainingBytes();
  int64_t bound = remain >= 0 ? remain : 1024;
  return static_cast<size_t>(std::max<int64_t>(0, std::min(size, bound)));
}

}  // namespace internal

// Decoding, encoding and zero test of one field value type by a TypeMeta.
template <typename V, typename Enable = void>
struct ValueCodec;

// Scalars: flags, integers, floats and enumerations.
template <typename S>
struct ValueCodec<S, std::enable_if_t<internal::kIsScalar<S>>> {
  static convoy::Error Read(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm, S& out, int depth);
  static convoy::Error Write(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm, const S& v);
  static bool IsZero(const S& v) { return v == S{}; }
};

template <>
struct ValueCodec<std::string> {
  static convoy::Error Read(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm, std::string& out, int depth);
  static convoy::Error Write(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm, const std::string& v);
  static bool IsZero(const std::string& v) { return v.empty(); }
};

// A byte string; the codec holds it as optional so that absent differs from empty.
template <>
struct ValueCodec<std::optional<std::vector<uint8_t>>> {
  using V = std::optional<std::vector<uint8_t>>;
  static convoy::Error Read(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm, V& out, int depth);
  static convoy::Error Write(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm, const V& v);
  static bool IsZero(const V& v) { return !v.has_value(); }
};

// Nullable scalars (optional flag, number or text).
template <typename S>
struct ValueCodec<std::optional<S>, std::enable_if_t<internal::kIsScalar<S> || std::is_same_v<S, std::string>>> {
  using V = std::optional<S>;
  static convoy::Error Read(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm, V& out, int depth) {
    S tmp{};
    convoy::Error err = ValueCodec<S>::Read(ctx, p, tm, tmp, depth);
    if (!err) out = std::move(tmp);
    return err;
  }
  static convoy::Error Write(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm, const V& v) {
    return ValueCodec<S>::Write(ctx, p, tm, v ? *v : S{});
  }
  static bool IsZero(const V& v) { return !v.has_value(); }
};

// References to records of registered types.
template <typename R>
struct ValueCodec<std::shared_ptr<R>> {
  using V = std::shared_ptr<R>;
  static convoy::Error Read(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm, V& out, int depth);
  static convoy::Error Write(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm, const V& v);
  static bool IsZero(const V& v) { return v == nullptr; }
};

template <typename E>
struct ValueCodec<std::vector<E>, std::enable_if_t<!std::is_same_v<E, uint8_t>>> {
  using V = std::vector<E>;
  static convoy::Error Read(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm, V& out, int depth);
  static convoy::Error Write(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm, const V& v);
  static bool IsZero(const V& v) { return v.empty(); }
};

template <typename E>
struct ValueCodec<std::optional<std::vector<E>>, std::enable_if_t<!std::is_same_v<E, uint8_t>>> {
  using V = std::optional<std::vector<E>>;
  static convoy::Error Read(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm, V& out, int depth) {
    std::vector<E> tmp;
    convoy::Error err = ValueCodec<std::vector<E>>::Read(ctx, p, tm, tmp, depth);
    if (!err) out = std::move(tmp);
    return err;
  }
  static convoy::Error Write(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm, const V& v) {
    static const std::vector<E> empty;
    return ValueCodec<std::vector<E>>::Write(ctx, p, tm, v ? *v : empty);
  }
  static bool IsZero(const V& v) { return !v.has_value(); }
};

template <typename K, typename M>
struct ValueCodec<std::map<K, M>> {
  using V = std::map<K, M>;
  static convoy::Error Read(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm, V& out, int depth);
  static convoy::Error Write(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm, const V& v);
  static bool IsZero(const V& v) { return v.empty(); }
};

template <typename K, typename M>
struct ValueCodec<std::optional<std::map<K, M>>> {
  using V = std::optional<std::map<K, M>>;
  static convoy::Error Read(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm, V& out, int depth) {
    std::map<K, M> tmp;
    convoy::Error err = ValueCodec<std::map<K, M>>::Read(ctx, p, tm, tmp, depth);
    if (!err) out = std::move(tmp);
    return err;
  }
  static convoy::Error Write(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm, const V& v) {
    static const std::map<K, M> empty;
    return ValueCodec<std::map<K, M>>::Write(ctx, p, tm, v ? *v : empty);
  }
  static bool IsZero(const V& v) { return !v.has_value(); }
};

// One field of a record type, seen without its value type.
class FieldAccess {
 public:
  explicit FieldAccess(std::string name) : name_(std::move(name)) {}
  virtual ~FieldAccess() = default;
  const std::string& Name() const { return name_; }
  virtual convoy::Error Read(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm, void* rec,
                             int depth) const = 0;
  virtual convoy::Error Write(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm,
                              const void* rec) const = 0;
  virtual bool IsZero(const void* rec) const = 0;
  // Appends the field's value in the text form of records.
  virtual void Print(const void* rec, std::string& out) const = 0;

 private:
  std::string name_;
};

// A record type as the codec sees it: its name ("pkg.Name"), its fields in
// declaration order, and its creator.
struct RecordType {
  std::string typeName;
  std::type_index type = typeid(void);
  std::vector<std::unique_ptr<FieldAccess>> fields;
  std::function<std::shared_ptr<void>()> create;
};

// The text form of a record: "Name({F1:v1 F2:v2})", "<nil>" for null.
std::string RecordString(const RecordType& rt, const void* rec, std::string_view shortName);

template <typename T, typename V>
class MemberAccess final : public FieldAccess {
 public:
  using Printer = std::function<void(const V&, std::string&)>;
  MemberAccess(std::string name, V T::*member, Printer printer)
      : FieldAccess(std::move(name)), member_(member), printer_(std::move(printer)) {}
  convoy::Error Read(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm, void* rec,
                     int depth) const override {
    // Decode into a temporary and store only on success.
    V tmp{};
    convoy::Error err = ValueCodec<V>::Read(ctx, p, tm, tmp, depth);
    if (!err) static_cast<T*>(rec)->*member_ = std::move(tmp);
    return err;
  }
  convoy::Error Write(const convoy::Context& ctx, Protocol& p, const TypeMeta& tm, const void* rec) const override {
    return ValueCodec<V>::Write(ctx, p, tm, static_cast<const T*>(rec)->*member_);
  }
  bool IsZero(const void* rec) const override { return ValueCodec<V>::IsZero(static_cast<const T*>(rec)->*member_); }
  void Print(const void* rec, std::string& out) const override {
    const V& v = static_cast<const T*>(rec)->*member_;
    if (printer_) {
      printer_(v, out);
    } else {
      ValuePrinter<V>::Print(v, out);
    }
  }

 private:
  V T::*member_;
  Printer printer_;
};

template <typename T>
class RecordBuilder {
 public:
  explicit RecordBuilder(std::string typeName) {
    rt_.typeName = std::move(typeName);
    rt_.type = typeid(T);
  }
  template <typename V>
  RecordBuilder& Field(std::string name, V T::*member,
                       typename MemberAccess<T, V>::Printer printer = nullptr) {
    rt_.fields.push_back(std::make_unique<MemberAccess<T, V>>(std::move(name), member, std::move(printer)));
    return *this;
  }
  RecordType Build(std::function<std::shared_ptr<T>()> creator) {
    rt_.create = [creator = std::move(creator)]() -> std::shared_ptr<void> { return creator(); };
    return std::move(rt_);
  }

 private:
  RecordType rt_;
};

// ---- text forms of values ----

template <typename S>
struct ValuePrinter<S, std::enable_if_t<std::is_same_v<S, bool>>> {
  static void Print(const S& v, std::string& out) { out += v ? "true" : "false"; }
};
template <typename S>
struct ValuePrinter<S, std::enable_if_t<std::is_integral_v<S> && !std::is_same_v<S, bool>>> {
  static void Print(const S& v, std::string& out) { out += std::to_string(v); }
};
template <typename S>
struct ValuePrinter<S, std::enable_if_t<std::is_floating_point_v<S>>> {
  static void Print(const S& v, std::string& out) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    out += buf;
  }
};
template <typename S>
struct ValuePrinter<S, std::enable_if_t<std::is_enum_v<S>>> {
  static void Print(const S& v, std::string& out) { out += String(v); }  // by name, found by ADL
};
template <>
struct ValuePrinter<std::string> {
  static void Print(const std::string& v, std::string& out) { out += v; }
};
// Nullable scalars print as the address of their storage, "<nil>" when absent.
template <typename S>
struct ValuePrinter<std::optional<S>, std::enable_if_t<internal::kIsScalar<S> || std::is_same_v<S, std::string>>> {
  static void Print(const std::optional<S>& v, std::string& out) {
    if (!v) {
      out += "<nil>";
      return;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(&*v));
    out += buf;
  }
};
template <typename R>
struct ValuePrinter<std::shared_ptr<R>> {
  static void Print(const std::shared_ptr<R>& v, std::string& out) {
    if (!v) {
      out += "<nil>";
      return;
    }
    out += v->String();
  }
};
template <typename E>
struct ValuePrinter<std::vector<E>> {
  static void Print(const std::vector<E>& v, std::string& out) {
    out += "[";
    for (size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += " ";
      ValuePrinter<E>::Print(v[i], out);
    }
    out += "]";
  }
};
template <typename E>
struct ValuePrinter<std::optional<std::vector<E>>> {
  static void Print(const std::optional<std::vector<E>>& v, std::string& out) {
    ValuePrinter<std::vector<E>>::Print(v ? *v : std::vector<E>{}, out);
  }
};
template <typename K, typename M>
struct ValuePrinter<std::map<K, M>> {
  static void Print(const std::map<K, M>& v, std::string& out) {
    out += "map[";
    bool first = true;
    for (const auto& [k, m] : v) {
      if (!first) out += " ";
      first = false;
      ValuePrinter<K>::Print(k, out);
      out += ":";
      ValuePrinter<M>::Print(m, out);
    }
    out += "]";
  }
};
template <typename K, typename M>
struct ValuePrinter<std::optional<std::map<K, M>>> {
  static void Print(const std::optional<std::map<K, M>>& v, std::string& out) {
    ValuePrinter<std::map<K, M>>::Print(v ? *v : std::map<K, M>{}, out);
  }
};

}  // namespace idlcraft::meta
