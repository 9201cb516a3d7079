// The one implementation of what every generated message does: the fast
// codec over a byte span (`FastRead`, `FastWriteNocopy`, `BLength`), the
// plain codec over a `TProtocol` (`Read`, `Write`), the text form, equality,
// JSON and reset, all driven by the message's static descriptor
// (descriptor.h). A record pointer may be null: a null message is written
// as an empty struct, sizes 1, prints "<nil>".
//
// Generated code declares, per field, `FieldOpsFor<&Msg::Member>()` in its
// descriptor, lists its fields once more as `FastField`s for the wire path
// (FastLengthOf, FastWriteOf, FastReadOf) and calls the Struct* functions
// below for the rest; the member's C++ type selects the behaviour:
//   std::string, Bytes, bool, int8_t, int16_t, int32_t, int64_t, double,
//   an enum with `EnumDescOf(E)` found by ADL -> a plain value (always written)
//   std::optional<V>                   -> an optional value (written when present)
//   std::shared_ptr<M>                 -> a message (M has `static const StructDesc& Descriptor()`)
//   std::vector<E>                     -> a list of any of the above
//   std::map<K, V>                     -> a map: K a text or an enum (JSON keys by
//                                         name), V any of the above
//   List<E>, Map<K, V>                 -> a list or map that can also be absent
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "lib/platform/error.h"
#include "lib/rpc/pkg/protocol/bthrift/binary.h"
#include "lib/rpc/pkg/protocol/bthrift/byte_string.h"
#include "lib/rpc/pkg/protocol/bthrift/descriptor.h"
#include "lib/rpc/pkg/protocol/bthrift/json_stream.h"
#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"
#include "lib/rpc/pkg/protocol/bthrift/tprotocol.h"

namespace brisk::bthrift {

// Bytes consumed and the error of a read.
struct ReadStatus {
  int n = 0;
  convoy::Error err;
};

// The nesting budget of a decode: a message nested deeper is refused.
inline constexpr int kMaxReadDepth = 64;

// ---- whole messages (rec may be null where it is const) ----
int StructLength(const StructDesc& d, const void* rec);
// Writes without checking room: the caller gives at least StructLength bytes.
int StructFastWrite(const StructDesc& d, const void* rec, uint8_t* buf, BinaryWriter* w);
// Checks the room first: writes nothing and returns 0 when `buf` is shorter than the encoding.
int StructFastWriteChecked(const StructDesc& d, const void* rec, WBuf buf, BinaryWriter* w);
int StructFastRead(const StructDesc& d, void* rec, RBuf buf, int depth, convoy::Error& err);
convoy::Error StructRead(const StructDesc& d, void* rec, TProtocol& p, int depth);
// The plain reader over a protocol of static type P (TProtocol or the final
// MemoryProtocol, whose calls then need no virtual dispatch); StructRead
// takes the second whenever `p` is an in-memory protocol.
template <typename P>
convoy::Error StructReadAs(const StructDesc& d, void* rec, P& p, int depth);
extern template convoy::Error StructReadAs<TProtocol>(const StructDesc&, void*, TProtocol&, int);
extern template convoy::Error StructReadAs<MemoryProtocol>(const StructDesc&, void*, MemoryProtocol&, int);
convoy::Error StructWrite(const StructDesc& d, const void* rec, TProtocol& p);
void StructText(const StructDesc& d, const void* rec, std::string& out);
std::string StructString(const StructDesc& d, const void* rec);
bool StructEqual(const StructDesc& d, const void* a, const void* b);
// The JSON form: the fields in id order under their JSON keys (see
// MemberOps::jsonShown for which are written); a null record is null.
void StructWriteJSON(const StructDesc& d, const void* rec, JsonWriter& w);
// Reads one JSON object into `rec`: a key selects the field of exactly that
// name, else of that name in other letter case; other keys are skipped; a
// key given twice is read twice. A top-level null changes nothing.
convoy::Error StructReadJSON(const StructDesc& d, void* rec, JsonReader& r);
// The DOM forms, kept for callers that hold a tree.
Json StructToJSON(const StructDesc& d, const void* rec);
convoy::Error StructFromJSON(const StructDesc& d, void* rec, const Json& j);
void StructReset(const StructDesc& d, void* rec);
// JSON text (invalid UTF-8 in texts is replaced, never an exception).
std::string StructMarshalJSON(const StructDesc& d, const void* rec);
convoy::Error StructUnmarshalJSON(const StructDesc& d, void* rec, std::string_view text);

// ---- one field, by index into d.fields ----
ReadStatus FieldFastRead(const StructDesc& d, size_t i, void* rec, RBuf buf);
int FieldFastWrite(const StructDesc& d, size_t i, const void* rec, uint8_t* buf, BinaryWriter* w);
int FieldLength(const StructDesc& d, size_t i, const void* rec);
convoy::Error FieldRead(const StructDesc& d, size_t i, void* rec, TProtocol& p);
convoy::Error FieldWrite(const StructDesc& d, size_t i, const void* rec, TProtocol& p);

// ---- typed helpers for generated code ----
template <typename M>
int BLengthOf(const M* m) {
  return StructLength(M::Descriptor(), m);
}
template <typename M>
int FastWriteNocopyOf(const M* m, WBuf buf, BinaryWriter* w) {
  return StructFastWriteChecked(M::Descriptor(), m, buf, w);
}
template <typename M>
convoy::Error WriteOf(const M* m, TProtocol& p) {
  return StructWrite(M::Descriptor(), m, p);
}
template <typename M>
std::string StringOf(const M* m) {
  return StructString(M::Descriptor(), m);
}
template <typename M>
bool DeepEqualOf(const M* a, const M* b) {
  return StructEqual(M::Descriptor(), a, b);
}

// A list field that is not optional: a list that can also be absent, as
// distinct from present and empty (null against [] in JSON). It is used as
// a std::vector; a list is absent when it is empty and was never made
// present: by a decoder, by assignment or construction from a std::vector,
// or by MarkPresent().
template <typename E>
class List : public std::vector<E> {
 public:
  using std::vector<E>::vector;
  List() = default;
  List(const std::vector<E>& v) : std::vector<E>(v), present_(true) {}
  List(std::vector<E>&& v) : std::vector<E>(std::move(v)), present_(true) {}
  List(std::nullopt_t) {}

  bool IsPresent() const { return present_ || !this->empty(); }
  void MarkPresent() { present_ = true; }
  // Makes the list absent.
  void Reset() {
    this->clear();
    present_ = false;
  }

 private:
  bool present_ = false;
};

// A map field that is not optional: like List, a map that can be absent as
// distinct from present and empty (null against {} in JSON).
template <typename K, typename V>
class Map : public std::map<K, V> {
 public:
  using std::map<K, V>::map;
  Map() = default;
  Map(const std::map<K, V>& m) : std::map<K, V>(m), present_(true) {}
  Map(std::map<K, V>&& m) : std::map<K, V>(std::move(m)), present_(true) {}
  Map(std::nullopt_t) {}

  bool IsPresent() const { return present_ || !this->empty(); }
  void MarkPresent() { present_ = true; }
  // Makes the map absent.
  void Reset() {
    this->clear();
    present_ = false;
  }

 private:
  bool present_ = false;
};

// ---- value behaviour by C++ type ----
namespace detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename V>
struct IsOptional<std::optional<V>> : std::true_type {};
template <typename T>
struct IsShared : std::false_type {};
template <typename M>
struct IsShared<std::shared_ptr<M>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename E>
struct IsVector<std::vector<E>> : std::true_type {};
template <typename E>
struct IsVector<List<E>> : std::true_type {};
template <typename T>
struct IsMap : std::false_type {};
template <typename K, typename V>
struct IsMap<std::map<K, V>> : std::true_type {};
template <typename K, typename V>
struct IsMap<Map<K, V>> : std::true_type {};
// Containers: an absent one reads, prints and compares as an empty one.
template <typename T>
inline constexpr bool kIsContainer = IsVector<T>::value || IsMap<T>::value;


template <typename V, typename = void>
struct Value;

template <>
struct Value<std::string> {
  static constexpr TType wire = STRING;
  static constexpr int kMinSize = 4;  // the fewest input bytes one value takes
  static int length(const std::string& v) { return 4 + int(v.size()); }
  static int write(uint8_t* b, const std::string& v, BinaryWriter* w) {
    return Binary.WriteStringNocopy(WBuf(b, 4 + v.size()), w, v);
  }
  static int read(RBuf buf, std::string& v, int, convoy::Error& err) {
    int n = Binary.ReadStringInto(buf, v, err);
    return err ? 0 : n;
  }
  template <typename P>
  static convoy::Error pread(P& p, std::string& v, int) {
    return p.ReadString(v);
  }
  static convoy::Error pwrite(TProtocol& p, const std::string& v) { return p.WriteString(v); }
  static bool equal(const std::string& a, const std::string& b) { return a == b; }
  static void text(const std::string& v, std::string& out) { out += v; }
  static void writeJson(JsonWriter& w, const std::string& v) { w.String(v); }
  static convoy::Error readJson(JsonReader& r, std::string& v) {
    if (r.Peek() == JsonReader::kNull) return r.ReadNull();  // a plain value keeps what it held
    return r.ReadString(v);
  }
};

// A byte string: a string on the wire, base64 text in JSON, its byte values
// in decimal when printed.
template <>
struct Value<Bytes> {
  static constexpr TType wire = STRING;
  static constexpr int kMinSize = 4;
  static int length(const Bytes& v) { return 4 + int(v.size()); }
  static int write(uint8_t* b, const Bytes& v, BinaryWriter* w) {
    return Binary.WriteBinaryNocopy(WBuf(b, 4 + v.size()), w, v.Span());
  }
  static int read(RBuf buf, Bytes& v, int, convoy::Error& err) {
    int n = Binary.ReadBinaryInto(buf, v, err);
    return err ? 0 : n;
  }
  template <typename P>
  static convoy::Error pread(P& p, Bytes& v, int) {
    return p.ReadBinary(v);
  }
  static convoy::Error pwrite(TProtocol& p, const Bytes& v) { return p.WriteBinary(v); }
  static bool equal(const Bytes& a, const Bytes& b) { return a == b; }
  static void text(const Bytes& v, std::string& out) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ' ';
      out += std::to_string(unsigned(uint8_t(v[i])));
    }
    out += ']';
  }
  static void writeJson(JsonWriter& w, const Bytes& v) { w.String(Base64Encode(v)); }
  // null empties the byte string; a text must be base64.
  static convoy::Error readJson(JsonReader& r, Bytes& v) {
    switch (r.Peek()) {
      case JsonReader::kNull:
        v.clear();
        return r.ReadNull();
      case JsonReader::kString: break;
      default: return r.TypeError("bytes");
    }
    std::string text;
    if (auto e = r.ReadString(text)) return e;
    return Base64Decode(text, v);
  }
};

template <typename T>
inline constexpr bool kIsBytes = std::is_same_v<T, Bytes>;

// Fixed-width integers, bool and double.
template <typename V>
struct Scalar {
  static constexpr TType wire = std::is_same_v<V, bool>      ? BOOL
                                : std::is_same_v<V, int8_t>  ? BYTE
                                : std::is_same_v<V, int16_t> ? I16
                                : std::is_same_v<V, int32_t> ? I32
                                : std::is_same_v<V, int64_t> ? I64
                                                             : DOUBLE;
  static constexpr int kMinSize = wire == BOOL || wire == BYTE ? 1 : wire == I16 ? 2 : wire == I32 ? 4 : 8;
  static int length(const V&) { return kMinSize; }
  static int write(uint8_t* b, const V& v, BinaryWriter*) {
    if constexpr (wire == BOOL) return Binary.WriteBool(WBuf(b, 1), v);
    else if constexpr (wire == BYTE) return Binary.WriteByte(WBuf(b, 1), v);
    else if constexpr (wire == I16) return Binary.WriteI16(WBuf(b, 2), v);
    else if constexpr (wire == I32) return Binary.WriteI32(WBuf(b, 4), v);
    else if constexpr (wire == I64) return Binary.WriteI64(WBuf(b, 8), v);
    else return Binary.WriteDouble(WBuf(b, 8), v);
  }
  static auto rd(RBuf buf) {
    if constexpr (wire == BOOL) return Binary.ReadBool(buf);
    else if constexpr (wire == BYTE) return Binary.ReadByte(buf);
    else if constexpr (wire == I16) return Binary.ReadI16(buf);
    else if constexpr (wire == I32) return Binary.ReadI32(buf);
    else if constexpr (wire == I64) return Binary.ReadI64(buf);
    else return Binary.ReadDouble(buf);
  }
  static int read(RBuf buf, V& v, int, convoy::Error& err) {
    auto r = rd(buf);
    if (r.err) {
      err = std::move(r.err);
      return 0;
    }
    v = r.value;
    return r.n;
  }
  template <typename P>
  static convoy::Error pread(P& p, V& v, int) {
    if constexpr (wire == BOOL) return p.ReadBool(v);
    else if constexpr (wire == BYTE) return p.ReadByte(v);
    else if constexpr (wire == I16) return p.ReadI16(v);
    else if constexpr (wire == I32) return p.ReadI32(v);
    else if constexpr (wire == I64) return p.ReadI64(v);
    else return p.ReadDouble(v);
  }
  static convoy::Error pwrite(TProtocol& p, const V& v) {
    if constexpr (wire == BOOL) return p.WriteBool(v);
    else if constexpr (wire == BYTE) return p.WriteByte(v);
    else if constexpr (wire == I16) return p.WriteI16(v);
    else if constexpr (wire == I32) return p.WriteI32(v);
    else if constexpr (wire == I64) return p.WriteI64(v);
    else return p.WriteDouble(v);
  }
  static bool equal(const V& a, const V& b) { return a == b; }
  static void text(const V& v, std::string& out) {
    if constexpr (wire == BOOL) out += v ? "true" : "false";
    else if constexpr (wire == BYTE) out += std::to_string(int(v));
    else if constexpr (wire == DOUBLE) out += fmt::format("{}", v);
    else out += std::to_string(v);
  }
  static void writeJson(JsonWriter& w, const V& v) {
    if constexpr (wire == BOOL) w.Bool(v);
    else if constexpr (wire == DOUBLE) w.Double(v);
    else w.Int(int64_t(v));
  }
  static convoy::Error readJson(JsonReader& r, V& v) {
    if (r.Peek() == JsonReader::kNull) return r.ReadNull();  // a plain value keeps what it held
    if constexpr (wire == BOOL) {
      return r.ReadBool(v);
    } else {
      if (r.Peek() != JsonReader::kNumber) return r.TypeError(wire == DOUBLE ? "number" : "integer");
      std::string_view tok;
      if (auto e = r.ReadNumber(tok)) return e;
      if constexpr (wire == DOUBLE) {
        v = std::strtod(std::string(tok).c_str(), nullptr);
        return {};
      } else {
        int64_t x = 0;
        if (auto e = ParseJsonInt(tok, std::numeric_limits<V>::min(), std::numeric_limits<V>::max(), x)) return e;
        v = V(x);
        return {};
      }
    }
  }
};

template <>
struct Value<bool> : Scalar<bool> {};
template <>
struct Value<int8_t> : Scalar<int8_t> {};
template <>
struct Value<int16_t> : Scalar<int16_t> {};
template <>
struct Value<int32_t> : Scalar<int32_t> {};
template <>
struct Value<int64_t> : Scalar<int64_t> {};
template <>
struct Value<double> : Scalar<double> {};

// Enumerations: held as 64-bit values, carried as i32 (the low 32 bits;
// read back sign-extended), shown and carried in JSON by name.
template <typename E>
struct Value<E, std::enable_if_t<std::is_enum_v<E>>> {
  static constexpr TType wire = I32;
  static constexpr int kMinSize = 4;
  static int32_t low32(E v) { return int32_t(uint32_t(uint64_t(int64_t(v)))); }
  static int length(const E&) { return 4; }
  static int write(uint8_t* b, const E& v, BinaryWriter*) { return Binary.WriteI32(WBuf(b, 4), low32(v)); }
  static int read(RBuf buf, E& v, int, convoy::Error& err) {
    auto r = Binary.ReadI32(buf);
    if (r.err) {
      err = std::move(r.err);
      return 0;
    }
    v = E(int64_t(r.value));
    return r.n;
  }
  template <typename P>
  static convoy::Error pread(P& p, E& v, int) {
    int32_t x = 0;
    if (auto e = p.ReadI32(x)) return e;
    v = E(int64_t(x));
    return {};
  }
  static convoy::Error pwrite(TProtocol& p, const E& v) { return p.WriteI32(low32(v)); }
  static bool equal(const E& a, const E& b) { return a == b; }
  static void text(const E& v, std::string& out) { out += EnumDescOf(E{}).NameOf(int64_t(v)); }
  // In JSON only a member's exact name is read; numbers never are.
  static void writeJson(JsonWriter& w, const E& v) { w.String(EnumDescOf(E{}).NameOf(int64_t(v))); }
  static convoy::Error readJson(JsonReader& r, E& v) {
    const EnumDesc& d = EnumDescOf(E{});
    switch (r.Peek()) {
      case JsonReader::kNull: return r.ReadNull();  // a plain value keeps what it held
      case JsonReader::kString: break;
      default: return r.TypeError(d.name);
    }
    std::string name;
    if (auto e = r.ReadString(name)) return e;
    int64_t x = 0;
    if (!d.ParseJSON(name, x)) return convoy::Error::New(std::string(d.parseError));
    v = E(x);
    return {};
  }
};

// Messages, by shared reference; null is an empty struct on the wire.
template <typename M>
struct Value<std::shared_ptr<M>> {
  static constexpr TType wire = STRUCT;
  static constexpr int kMinSize = 1;
  // Generated messages offer typed fast entry points; others go through the descriptor.
  static constexpr bool kTyped = requires(const M& c, M& m, uint8_t* b, RBuf in, convoy::Error& e) {
    c.BLength();
    c.fastWriteUnchecked(b, nullptr);
    m.fastReadDepth(in, 1, e);
  };
  static int length(const std::shared_ptr<M>& v) {
    if constexpr (kTyped) return v ? v->BLength() : 1;
    else return StructLength(M::Descriptor(), v.get());
  }
  static int write(uint8_t* b, const std::shared_ptr<M>& v, BinaryWriter* w) {
    if constexpr (kTyped) {
      if (v) return v->fastWriteUnchecked(b, w);
      b[0] = STOP;
      return 1;
    } else {
      return StructFastWrite(M::Descriptor(), v.get(), b, w);
    }
  }
  // Decodes into a fresh message `m` one level below `depth`.
  static int readInto(RBuf buf, M& m, int depth, convoy::Error& err) {
    if constexpr (kTyped) return m.fastReadDepth(buf, depth - 1, err);
    else return StructFastRead(M::Descriptor(), &m, buf, depth - 1, err);
  }
  template <typename P>
  static convoy::Error preadInto(P& p, M& m, int depth) {
    return StructReadAs<P>(M::Descriptor(), &m, p, depth - 1);
  }
  // A fresh message, stored only once it decoded.
  static int read(RBuf buf, std::shared_ptr<M>& v, int depth, convoy::Error& err) {
    auto m = std::make_shared<M>();
    int n = readInto(buf, *m, depth, err);
    if (err) return 0;
    v = std::move(m);
    return n;
  }
  // The plain codec stores the fresh message first, then decodes into it.
  template <typename P>
  static convoy::Error pread(P& p, std::shared_ptr<M>& v, int depth) {
    v = std::make_shared<M>();
    return preadInto(p, *v, depth);
  }
  static convoy::Error pwrite(TProtocol& p, const std::shared_ptr<M>& v) {
    return StructWrite(M::Descriptor(), v.get(), p);
  }
  static bool equal(const std::shared_ptr<M>& a, const std::shared_ptr<M>& b) {
    return StructEqual(M::Descriptor(), a.get(), b.get());
  }
  static void text(const std::shared_ptr<M>& v, std::string& out) { StructText(M::Descriptor(), v.get(), out); }
  static void writeJson(JsonWriter& w, const std::shared_ptr<M>& v) { StructWriteJSON(M::Descriptor(), v.get(), w); }
  // An object is read into the record already held (a key given twice
  // merges), else into a new one; null makes the reference absent.
  static convoy::Error readJson(JsonReader& r, std::shared_ptr<M>& v) {
    if (r.Peek() == JsonReader::kNull) {
      v.reset();
      return r.ReadNull();
    }
    if (r.Peek() != JsonReader::kObject) return r.TypeError(M::Descriptor().typeName);
    if (!v) v = std::make_shared<M>();
    return StructReadJSON(M::Descriptor(), v.get(), r);
  }
};

// Fresh messages for the elements of one decoded list, carved out of shared
// blocks instead of one allocation each. Blocks grow geometrically (16, 16,
// 32, 64, ...), never beyond the elements the list still announces nor the
// bytes the list could at most hold (one per element), so a list of n
// messages costs O(log n) allocations and never more than about twice the
// memory of what it decoded, whatever count the wire claims.
// Every element is an ordinary shared reference that shares ownership of its
// block: holding, replacing or dropping elements behaves as with separately
// allocated ones, and a block goes when its last element does.
template <typename M>
class ElementBlocks {
 public:
  // `count`: the elements the list announces; `bytes`: the bytes left to hold them.
  ElementBlocks(size_t count, size_t bytes) : left_(count), bytes_(bytes) {}
  // The next fresh message; it becomes an element only through take().
  M& next() {
    if (used_ == cap_) refill();
    return block_[used_];
  }
  // The message next() handed out, as a list element.
  std::shared_ptr<M> take() {
    --left_;
    return std::shared_ptr<M>(block_, &block_[used_++]);
  }

 private:
  void refill() {
    size_t cap = std::max<size_t>(16, made_);
    cap = std::min({cap, std::max<size_t>(left_, 1), std::max<size_t>(bytes_, 1)});
    block_ = std::make_shared<M[]>(cap);
    cap_ = cap;
    made_ += cap;
    used_ = 0;
  }

  size_t left_;
  size_t bytes_;
  std::shared_ptr<M[]> block_;
  size_t cap_ = 0, used_ = 0, made_ = 0;
};

// Lists. A count read from the wire never reserves more elements than the
// remaining bytes could hold (every element takes at least EV::kMinSize).
template <typename E>
struct Value<std::vector<E>> {
  using EV = Value<E>;
  static constexpr TType wire = LIST;
  static constexpr int kMinSize = 5;
  static int length(const std::vector<E>& v) {
    int n = 5;
    for (const auto& e : v) n += EV::length(e);
    return n;
  }
  static int write(uint8_t* b, const std::vector<E>& v, BinaryWriter* w) {
    int off = 5;  // room for the header, filled once the elements are written
    int count = 0;
    for (const auto& e : v) {
      off += EV::write(b + off, e, w);
      ++count;
    }
    Binary.WriteListBegin(WBuf(b, 5), EV::wire, count);
    return off;
  }
  // `replaced` (when given) tells whether the header was read and the list
  // replaced: a failing element leaves the elements before it in `v`, a
  // failing header leaves `v` untouched.
  static int read(RBuf buf, std::vector<E>& v, int depth, convoy::Error& err, bool* replaced = nullptr) {
    ListHeader h = Binary.ReadListBegin(buf);
    int off = h.n;
    if (h.err) {
      err = std::move(h.err);
      return off;
    }
    v.clear();
    if (replaced) *replaced = true;
    const size_t room = buf.size() - size_t(off);
    v.reserve(std::min<size_t>(size_t(h.size), room / size_t(EV::kMinSize)));
    if constexpr (IsShared<E>::value) {
      using M = typename E::element_type;
      ElementBlocks<M> fresh(size_t(std::max(h.size, 0)), room);
      for (int32_t i = 0; i < h.size; ++i) {
        int n = EV::readInto(buf.subspan(size_t(off)), fresh.next(), depth, err);
        if (err) return off;  // the failed element is neither stored nor counted
        off += n;
        v.push_back(fresh.take());
      }
      return off;
    }
    for (int32_t i = 0; i < h.size; ++i) {
      E e{};
      int n = EV::read(buf.subspan(size_t(off)), e, depth, err);
      if (err) return off;
      off += n;
      v.push_back(std::move(e));
    }
    return off;
  }
  template <typename P>
  static convoy::Error pread(P& p, std::vector<E>& v, int depth, bool* replaced = nullptr) {
    TType et = STOP;
    int32_t size = 0;
    if (auto e = p.ReadListBegin(et, size)) return e;
    v.clear();
    if (replaced) *replaced = true;
    int64_t rest = p.RemainingBytes();
    const size_t room = rest >= 0 ? size_t(rest) : size_t(4096);
    v.reserve(std::min<size_t>(size_t(std::max(size, 0)), room / size_t(EV::kMinSize)));
    if constexpr (IsShared<E>::value) {
      using M = typename E::element_type;
      ElementBlocks<M> fresh(size_t(std::max(size, 0)), room);
      for (int32_t i = 0; i < size; ++i) {
        if (auto err = EV::preadInto(p, fresh.next(), depth)) return err;  // the failed element is not stored
        v.push_back(fresh.take());
      }
      return p.ReadListEnd();
    }
    for (int32_t i = 0; i < size; ++i) {
      E e{};
      if (auto err = EV::pread(p, e, depth)) return err;
      v.push_back(std::move(e));
    }
    return p.ReadListEnd();
  }
  static convoy::Error pwrite(TProtocol& p, const std::vector<E>& v) {
    if (auto e = p.WriteListBegin(EV::wire, int32_t(v.size()))) return e;
    for (const auto& x : v)
      if (auto e = EV::pwrite(p, x)) return e;
    return p.WriteListEnd();
  }
  static bool equal(const std::vector<E>& a, const std::vector<E>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!EV::equal(a[i], b[i])) return false;
    return true;
  }
  static void text(const std::vector<E>& v, std::string& out) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ' ';
      EV::text(v[i], out);
    }
    out += ']';
  }
  static void writeJson(JsonWriter& w, const std::vector<E>& v) {
    w.BeginArray();
    for (const auto& e : v) {
      w.Element();
      EV::writeJson(w, e);
      w.Done();
    }
    w.EndArray();
  }
  // Elements at positions the list already holds are read into (a record
  // element merges, a null keeps a plain element); the list then ends
  // where the array does.
  static convoy::Error readJson(JsonReader& r, std::vector<E>& v) {
    if (r.Peek() == JsonReader::kNull) {
      v.clear();
      return r.ReadNull();
    }
    if (auto e = r.BeginArray()) return e;
    size_t i = 0;
    while (true) {
      auto more = r.NextElement();
      if (!more) return more.error();
      if (!*more) break;
      if (i == v.size()) v.emplace_back();
      if (auto e = EV::readJson(r, v[i])) return e;
      ++i;
    }
    v.resize(i);
    return {};
  }
};

// A list that can be absent: the wire carries an absent one as an empty
// list and every decoder makes it present; JSON writes an absent one as null.
template <typename E>
struct Value<List<E>> : Value<std::vector<E>> {
  using Base = Value<std::vector<E>>;
  // The list becomes present once its header was read.
  static int read(RBuf buf, List<E>& v, int depth, convoy::Error& err) {
    bool replaced = false;
    int n = Base::read(buf, v, depth, err, &replaced);
    if (replaced) v.MarkPresent();
    return n;
  }
  template <typename P>
  static convoy::Error pread(P& p, List<E>& v, int depth) {
    bool replaced = false;
    auto e = Base::pread(p, v, depth, &replaced);
    if (replaced) v.MarkPresent();
    return e;
  }
  static void writeJson(JsonWriter& w, const List<E>& v) {
    if (!v.IsPresent()) w.Null();
    else Base::writeJson(w, v);
  }
  static convoy::Error readJson(JsonReader& r, List<E>& v) {
    if (r.Peek() == JsonReader::kNull) {
      v.Reset();
      return r.ReadNull();
    }
    if (auto e = Base::readJson(r, v)) return e;
    v.MarkPresent();
    return {};
  }
};

// Map keys in JSON: a text as it is, an enumeration by its name, an
// integer in decimal.
template <typename K>
void mapKeyText(const K& k, std::string& out) {
  if constexpr (std::is_enum_v<K>) out += EnumDescOf(K{}).NameOf(int64_t(k));
  else if constexpr (std::is_same_v<K, std::string> || std::is_same_v<K, Bytes>) out += k;
  else out += std::to_string(k);
}
template <typename K>
convoy::Error mapKeyFromText(const std::string& text, K& k) {
  if constexpr (std::is_enum_v<K>) {
    const EnumDesc& d = EnumDescOf(K{});
    int64_t x = 0;
    if (!d.Parse(text, x)) return convoy::Error::New(std::string(d.parseError));
    k = K(x);
    return {};
  } else if constexpr (std::is_same_v<K, std::string> || std::is_same_v<K, Bytes>) {
    k = text;
    return {};
  } else {
    int64_t x = 0;
    if (auto e = ParseJsonInt(text, std::numeric_limits<K>::min(), std::numeric_limits<K>::max(), x)) return e;
    k = K(x);
    return {};
  }
}

// Maps. Entries are read by the declared key and value types whatever the
// header announces; a key given again replaces the value stored under it.
// The count is written in place once the entries are, so the map is walked
// once. Entries go out in key order (the order is not part of the format).
template <typename K, typename V>
struct Value<std::map<K, V>> {
  using KV = Value<K>;
  using VV = Value<V>;
  using M = std::map<K, V>;
  static_assert(std::is_enum_v<K> || std::is_integral_v<K> || std::is_same_v<K, std::string> ||
                    std::is_same_v<K, Bytes>,
                "map keys are texts, enumerations or integers");
  static constexpr TType wire = MAP;
  static constexpr int kMinSize = 6;
  static int length(const M& m) {
    int n = 6;
    for (const auto& [k, v] : m) n += KV::length(k) + VV::length(v);
    return n;
  }
  static int write(uint8_t* b, const M& m, BinaryWriter* w) {
    int off = 6;  // room for the header, filled once the entries are written
    int count = 0;
    for (const auto& [k, v] : m) {
      off += KV::write(b + off, k, w);
      off += VV::write(b + off, v, w);
      ++count;
    }
    Binary.WriteMapBegin(WBuf(b, 6), KV::wire, VV::wire, count);
    return off;
  }
  // A tree map reserves nothing ahead, so a count from the wire costs only
  // the entries that really arrive.
  static int read(RBuf buf, M& m, int depth, convoy::Error& err) {
    MapHeader h = Binary.ReadMapBegin(buf);
    int off = h.n;
    if (h.err) {
      err = std::move(h.err);
      return off;
    }
    m.clear();
    for (int32_t i = 0; i < h.size; ++i) {
      K k{};
      off += KV::read(buf.subspan(size_t(off)), k, depth, err);
      if (err) return off;
      V v{};
      off += VV::read(buf.subspan(size_t(off)), v, depth, err);
      if (err) return off;  // the entry whose value failed is not put
      m.insert_or_assign(std::move(k), std::move(v));
    }
    return off;
  }
  template <typename P>
  static convoy::Error pread(P& p, M& m, int depth) {
    TType kt = STOP, vt = STOP;
    int32_t size = 0;
    if (auto e = p.ReadMapBegin(kt, vt, size)) return e;
    m.clear();
    for (int32_t i = 0; i < size; ++i) {
      K k{};
      if (auto e = KV::pread(p, k, depth)) return e;
      V v{};
      if (auto e = VV::pread(p, v, depth)) return e;
      m.insert_or_assign(std::move(k), std::move(v));
    }
    return p.ReadMapEnd();
  }
  static convoy::Error pwrite(TProtocol& p, const M& m) {
    if (auto e = p.WriteMapBegin(KV::wire, VV::wire, int32_t(m.size()))) return e;
    for (const auto& [k, v] : m) {
      if (auto e = KV::pwrite(p, k)) return e;
      if (auto e = VV::pwrite(p, v)) return e;
    }
    return p.WriteMapEnd();
  }
  // Equal sizes, and every key of `a` finds an equal value in `b`, a key
  // that `b` lacks standing for the value type's zero.
  static bool equal(const M& a, const M& b) {
    if (a.size() != b.size()) return false;
    static const V kZero{};
    for (const auto& [k, v] : a) {
      auto it = b.find(k);
      if (!VV::equal(v, it == b.end() ? kZero : it->second)) return false;
    }
    return true;
  }
  // map[k:v k:v], in key order (enumerations by number, printed by name).
  static void text(const M& m, std::string& out) {
    out += "map[";
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) out += ' ';
      first = false;
      KV::text(k, out);
      out += ':';
      VV::text(v, out);
    }
    out += ']';
  }
  static void writeJson(JsonWriter& w, const M& m) {
    w.BeginObject();
    std::string key;
    for (const auto& [k, v] : m) {
      key.clear();
      mapKeyText(k, key);
      w.Key(key);
      VV::writeJson(w, v);
      w.Done();
    }
    w.EndObject();
  }
  // null empties the map; an object's entries are added to what the map
  // holds, each value read fresh, a key given twice keeping the later value.
  static convoy::Error readJson(JsonReader& r, M& m) {
    if (r.Peek() == JsonReader::kNull) {
      m.clear();
      return r.ReadNull();
    }
    if (r.Peek() != JsonReader::kObject) return r.TypeError("map");
    if (auto e = r.BeginObject()) return e;
    std::string key;
    while (true) {
      auto more = r.NextKey(key);
      if (!more) return more.error();
      if (!*more) return {};
      K k{};
      if (auto e = mapKeyFromText(key, k)) return e;
      V v{};
      if (auto e = VV::readJson(r, v)) return e;
      m.insert_or_assign(std::move(k), std::move(v));
    }
  }
};

// A map that can be absent: the wire carries an absent one as an empty map
// and every decoder makes it present; JSON writes an absent one as null.
template <typename K, typename V>
struct Value<Map<K, V>> : Value<std::map<K, V>> {
  using Base = Value<std::map<K, V>>;
  static int read(RBuf buf, Map<K, V>& v, int depth, convoy::Error& err) {
    v.MarkPresent();
    return Base::read(buf, v, depth, err);
  }
  template <typename P>
  static convoy::Error pread(P& p, Map<K, V>& v, int depth) {
    v.MarkPresent();
    return Base::pread(p, v, depth);
  }
  static void writeJson(JsonWriter& w, const Map<K, V>& v) {
    if (!v.IsPresent()) w.Null();
    else Base::writeJson(w, v);
  }
  static convoy::Error readJson(JsonReader& r, Map<K, V>& v) {
    if (r.Peek() == JsonReader::kNull) {
      v.Reset();
      return r.ReadNull();
    }
    if (auto e = Base::readJson(r, v)) return e;
    v.MarkPresent();
    return {};
  }
};

}  // namespace detail
template <typename T>
bool ValueDeepEqual(const T& a, const T& b);
namespace detail {

template <typename T>
bool optionalShowsAddress() {
  return !std::is_enum_v<T>;
}

// The operations of one member, by its type.
template <auto M>
struct MemberOps;

template <typename C, typename T, T C::*M>
struct MemberOps<M> {
  using ValueType = typename std::conditional_t<IsOptional<T>::value, T, std::optional<T>>::value_type;
  static constexpr TType wire = Value<ValueType>::wire;
  static const T& get(const void* rec) { return static_cast<const C*>(rec)->*M; }
  static T& mut(void* rec) { return static_cast<C*>(rec)->*M; }

  static bool isSet(const void* rec) {
    if constexpr (IsOptional<T>::value) return get(rec).has_value();
    else if constexpr (IsShared<T>::value) return get(rec) != nullptr;
    else return true;
  }
  static bool written(const FieldDesc& f, const void* rec) {
    return f.req != Requiredness::Optional || isSet(rec);
  }
  // The value's size, write and read (present values only for optional fields).
  static int valueLength(const void* rec) {
    if constexpr (IsOptional<T>::value) return Value<typename T::value_type>::length(*get(rec));
    else return Value<T>::length(get(rec));
  }
  static int valueWrite(const void* rec, uint8_t* buf, BinaryWriter* w) {
    if constexpr (IsOptional<T>::value) return Value<typename T::value_type>::write(buf, *get(rec), w);
    else return Value<T>::write(buf, get(rec), w);
  }
  static int valueRead(void* rec, RBuf buf, int depth, convoy::Error& err) {
    if constexpr (IsOptional<T>::value) {
      // Read in place; a value that fails to decode leaves an absent field
      // absent, except a container that already took elements: a list
      // whose header was read keeps the elements read before the failing
      // one, a map keeps the entries it took.
      using V = typename T::value_type;
      T& o = mut(rec);
      const bool had = o.has_value();
      if (!had) o.emplace();
      int n = 0;
      bool replaced = false;
      if constexpr (IsVector<V>::value) n = Value<V>::read(buf, *o, depth, err, &replaced);
      else n = Value<V>::read(buf, *o, depth, err);
      if (err && !had) {
        if constexpr (IsVector<V>::value) {
          if (!replaced) o.reset();
        } else if constexpr (kIsContainer<V>) {
          if (o->empty()) o.reset();
        } else {
          o.reset();
        }
      }
      return n;
    } else {
      return Value<T>::read(buf, mut(rec), depth, err);
    }
  }
  static int length(const FieldDesc& f, const void* rec) { return written(f, rec) ? 3 + valueLength(rec) : 0; }
  static int fastWrite(const FieldDesc& f, const void* rec, uint8_t* buf, BinaryWriter* w) {
    if (!written(f, rec)) return 0;
    int n = Binary.WriteFieldBegin(WBuf(buf, 3), f.name, f.wire, f.id);
    return n + valueWrite(rec, buf + n, w);
  }
  static int fastRead(const FieldDesc&, void* rec, RBuf buf, int depth, convoy::Error& err) {
    return valueRead(rec, buf, depth, err);
  }
  template <typename P>
  static convoy::Error read(const FieldDesc&, void* rec, P& p, int depth) {
    if constexpr (IsOptional<T>::value) {
      using V = typename T::value_type;
      if constexpr (IsVector<V>::value) {
        // A list replaces the field once its header was read and keeps the
        // elements read before a failing one.
        T& o = mut(rec);
        const bool had = o.has_value();
        if (!had) o.emplace();
        bool replaced = false;
        auto e = Value<V>::pread(p, *o, depth, &replaced);
        if (e && !had && !replaced) o.reset();
        return e;
      } else if constexpr (kIsContainer<V>) {
        // Any other container is attached before its elements are read, and
        // keeps those read before a failure.
        T& o = mut(rec);
        const bool had = o.has_value();
        if (!had) o.emplace();
        convoy::Error e = Value<V>::pread(p, *o, depth);
        if (e && !had && o->empty()) o.reset();
        return e;
      } else {
        V v{};
        if (auto e = Value<V>::pread(p, v, depth)) return e;
        mut(rec) = std::move(v);
        return {};
      }
    } else {
      return Value<T>::pread(p, mut(rec), depth);
    }
  }
  static convoy::Error writeValue(const FieldDesc&, const void* rec, TProtocol& p) {
    if constexpr (IsOptional<T>::value) return Value<typename T::value_type>::pwrite(p, *get(rec));
    else return Value<T>::pwrite(p, get(rec));
  }
  static bool equal(const void* a, const void* b) { return ValueDeepEqual(get(a), get(b)); }
  static void text(const FieldDesc& f, const void* rec, std::string& out) {
    out += f.member;
    out += ':';
    if constexpr (IsOptional<T>::value) {
      using V = typename T::value_type;
      const T& v = get(rec);
      if constexpr (kIsContainer<V> || kIsBytes<V>) {
        // A container or byte string prints its elements; an absent one as an empty one.
        Value<V>::text(v.has_value() ? *v : V{}, out);
      } else if (!v.has_value()) out += "<nil>";
      else if constexpr (std::is_enum_v<V>) {
        if (!(f.redact & kRedactText)) Value<V>::text(*v, out);
      } else {
        // A present optional text or number shows where it is held, never the value.
        out += fmt::format("{}", static_cast<const void*>(&*v));
      }
    } else {
      if (f.redact & kRedactText) return;
      Value<T>::text(get(rec), out);
    }
  }
  // Whether the JSON writer shows the field: optional fields only when
  // present, an optional container or byte string only when it also has
  // elements; a field marked kJSONNullWhenAbsent always (null when absent).
  static bool jsonShown(const FieldDesc& f, const void* rec) {
    if (f.redact & kRedactJSON) return false;
    if (f.redact & kJSONNullWhenAbsent) return true;
    if constexpr (IsOptional<T>::value) {
      if (!get(rec).has_value()) return false;
      if constexpr (kIsContainer<typename T::value_type> || kIsBytes<typename T::value_type>)
        return !get(rec)->empty();
      return true;
    } else {
      return f.req != Requiredness::Optional || isSet(rec);
    }
  }
  static void writeJson(const FieldDesc&, const void* rec, JsonWriter& w) {
    if constexpr (IsOptional<T>::value) {
      if (!get(rec).has_value()) w.Null();
      else Value<typename T::value_type>::writeJson(w, *get(rec));
    } else {
      Value<T>::writeJson(w, get(rec));
    }
  }
  // null makes an optional field absent; a value makes it present, read into
  // what it already holds.
  static convoy::Error readJson(const FieldDesc&, void* rec, JsonReader& r) {
    if constexpr (IsOptional<T>::value) {
      if (r.Peek() == JsonReader::kNull) {
        mut(rec).reset();
        return r.ReadNull();
      }
      T& o = mut(rec);
      if (!o.has_value()) o.emplace();
      return Value<typename T::value_type>::readJson(r, *o);
    } else {
      return Value<T>::readJson(r, mut(rec));
    }
  }
  static void reset(void* rec) { mut(rec) = T{}; }

  static constexpr FieldOps ops{&isSet,  &length, &fastWrite, &fastRead,  &read<TProtocol>,
                                &read<MemoryProtocol>, &writeValue, &equal, &text, &jsonShown, &writeJson, &readJson, &reset};
};

}  // namespace detail

namespace detail {
// The failures of the fast reader, built only on the failing path.
convoy::Error fieldHeaderError(const StructDesc& d, const convoy::Error& e);
convoy::Error fieldValueError(const StructDesc& d, int16_t id, size_t index, const convoy::Error& e);
convoy::Error skipError(const StructDesc& d, int16_t id, TType type, const convoy::Error& e);
convoy::Error requiredMissing(const StructDesc& d, uint64_t seen);
}  // namespace detail

// The fast codec over a compile-time list of fields: generated messages name
// their fields once more as template arguments (in fast-writer order), so the
// wire path runs without an indirect call per field. The descriptor still
// supplies names for error texts.
template <auto M, Requiredness R, int16_t Id, uint16_t Index>
struct FastField {
  using MO = detail::MemberOps<M>;
  static constexpr int16_t id = Id;
  static constexpr uint16_t index = Index;
  static constexpr uint64_t requiredBit = R == Requiredness::Required ? uint64_t(1) << Index : 0;
  static constexpr TType wire = MO::wire;
  static bool written(const void* rec) {
    if constexpr (R == Requiredness::Optional) return MO::isSet(rec);
    else return true;
  }
  static int length(const void* rec) { return written(rec) ? 3 + MO::valueLength(rec) : 0; }
  static int write(const void* rec, uint8_t* b, BinaryWriter* w) {
    if (!written(rec)) return 0;
    b[0] = wire;
    detail::put16(b + 1, uint16_t(Id));
    return 3 + MO::valueWrite(rec, b + 3, w);
  }
  static int read(void* rec, RBuf buf, int depth, convoy::Error& err) { return MO::valueRead(rec, buf, depth, err); }
};

template <typename... Fs>
struct FieldList {};

template <typename... Fs>
int FastLengthOf(FieldList<Fs...>, const void* rec) {
  if (rec == nullptr) return 1;
  return (1 + ... + Fs::length(rec));
}

template <typename... Fs>
int FastWriteOf(FieldList<Fs...>, const void* rec, uint8_t* buf, BinaryWriter* w) {
  (void)w;  // unused by a message without fields
  int off = 0;
  if (rec != nullptr) ((off += Fs::write(rec, buf + off, w)), ...);
  buf[off] = STOP;
  return off + 1;
}

template <typename... Fs>
int FastReadOf(FieldList<Fs...>, const StructDesc& d, void* rec, RBuf buf, int depth, convoy::Error& err) {
  static_assert(sizeof...(Fs) <= 64, "the typed fast reader tracks at most 64 fields");
  (void)rec;  // unused by a message without fields
  if (depth <= 0) {
    err = DepthLimitExceeded();
    return 0;
  }
  uint64_t seen = 0;
  size_t off = 0;
  const size_t size = buf.size();
  while (true) {
    // The field header, read in place (as ReadFieldBegin reads it).
    if (off >= size) {
      err = detail::fieldHeaderError(d, detail::shortRead("ReadByte", 1));
      return int(off);
    }
    const TType type = TType(buf[off]);
    if (type == STOP) {
      ++off;
      break;
    }
    if (size - off < 3) {
      err = detail::fieldHeaderError(d, detail::shortRead("ReadI16", 2));
      return int(off + 1);
    }
    const int16_t id = int16_t(detail::get16(buf.data() + off + 1));
    off += 3;
    int idx = -1;
    convoy::Error e;
    (void)((id == Fs::id && type == Fs::wire
                ? (idx = Fs::index, off += size_t(Fs::read(rec, buf.subspan(off), depth, e)), true)
                : false) ||
           ...);
    if (idx >= 0) {
      if (e) {
        err = detail::fieldValueError(d, id, size_t(idx), e);
        return int(off);
      }
      seen |= uint64_t(1) << idx;
    } else {
      auto s = Binary.Skip(buf.subspan(off), type);
      off += size_t(s.n);
      if (s.err) {
        err = detail::skipError(d, id, type, s.err);
        return int(off);
      }
    }
  }
  // Only a message that lacks a required field pays for finding which.
  constexpr uint64_t kRequired = (uint64_t(0) | ... | Fs::requiredBit);
  if ((seen & kRequired) != kRequired) err = detail::requiredMissing(d, seen);
  return int(off);
}

// Whether `buf` holds `need` bytes: asserted in debug builds, checked in all.
inline bool RoomFor(int need, WBuf buf) {
  assert(size_t(need) <= buf.size() && "FastWriteNocopy: buffer shorter than BLength");
  return size_t(need) <= buf.size();
}

// The operations of the field held in member M (a pointer to member).
template <auto M>
constexpr const FieldOps* FieldOpsFor() {
  return &detail::MemberOps<M>::ops;
}

// Field equality for the generated FieldNDeepEqual. An absent container or
// byte string equals an empty one; any other absent optional value equals only an
// absent one.
template <typename T>
bool ValueDeepEqual(const T& a, const T& b) {
  if constexpr (detail::IsOptional<T>::value) {
    using V = typename T::value_type;
    if constexpr (detail::kIsContainer<V> || detail::kIsBytes<V>) {
      static const V kNone;
      return detail::Value<V>::equal(a.has_value() ? *a : kNone, b.has_value() ? *b : kNone);
    }
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || detail::Value<typename T::value_type>::equal(*a, *b);
  } else {
    return detail::Value<T>::equal(a, b);
  }
}

}  // namespace brisk::bthrift
