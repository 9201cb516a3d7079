#include "lib/rpc/pkg/protocol/bthrift/struct_codec.h"

#include <bitset>
#include <cassert>

#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"

namespace brisk::bthrift {

namespace {

using perrors::Prepend;

// Which fields were seen during one decode.
using Seen = std::bitset<256>;

convoy::Error missingField(const StructDesc& d, uint16_t i) {
  return perrors::NewThriftProtocolException(perrors::InvalidData,
                                             fmt::format("required field {} is not set", d.fields[i].name));
}

convoy::Error requiredMissing(const StructDesc& d, const Seen& seen) {
  for (uint16_t i : d.required)
    if (!seen[i]) return missingField(d, i);
  return {};
}

using detail::skipError;

bool writtenField(const FieldDesc& f, const void* rec) {
  return f.req != Requiredness::Optional || f.ops->isSet(rec);
}

convoy::Error writeField(const StructDesc& d, const FieldDesc& f, const void* rec, TProtocol& p) {
  if (!writtenField(f, rec)) return {};
  if (auto e = p.WriteFieldBegin(f.name, f.wire, f.id))
    return Prepend(fmt::format("{} write field {} begin error: ", d.typeName, f.id), e);
  if (auto e = f.ops->writeValue(f, rec, p)) return e;
  if (auto e = p.WriteFieldEnd()) return Prepend(fmt::format("{} write field {} end error: ", d.typeName, f.id), e);
  return {};
}

}  // namespace

int StructLength(const StructDesc& d, const void* rec) {
  if (rec == nullptr) return 1;
  int n = 1;
  for (const FieldDesc& f : d.fields) n += f.ops->length(f, rec);
  return n;
}

int StructFastWrite(const StructDesc& d, const void* rec, uint8_t* buf, BinaryWriter* w) {
  int off = 0;
  if (rec != nullptr) {
    for (uint16_t i : d.fastOrder) {
      const FieldDesc& f = d.fields[i];
      off += f.ops->fastWrite(f, rec, buf + off, w);
    }
  }
  buf[off] = STOP;
  return off + 1;
}

int StructFastWriteChecked(const StructDesc& d, const void* rec, WBuf buf, BinaryWriter* w) {
  if (!RoomFor(StructLength(d, rec), buf)) return 0;
  return StructFastWrite(d, rec, buf.data(), w);
}

int StructFastRead(const StructDesc& d, void* rec, RBuf buf, int depth, convoy::Error& err) {
  if (depth <= 0) {
    err = DepthLimitExceeded();
    return 0;
  }
  Seen seen;
  int off = 0;
  while (true) {
    FieldHeader h = Binary.ReadFieldBegin(buf.subspan(size_t(off)));
    off += h.n;
    if (h.err) {
      err = Prepend(fmt::format("{} read field {} begin error: ", d.typeName, 0), h.err);
      return off;
    }
    if (h.type == STOP) break;
    int idx = d.IndexOf(h.id);
    if (idx >= 0 && d.fields[size_t(idx)].wire == h.type) {
      const FieldDesc& f = d.fields[size_t(idx)];
      convoy::Error e;
      off += f.ops->fastRead(f, rec, buf.subspan(size_t(off)), depth, e);
      if (e) {
        err = Prepend(fmt::format("{} read field {} '{}' error: ", d.typeName, h.id, f.name), e);
        return off;
      }
      seen.set(size_t(idx));
    } else {
      auto s = Binary.Skip(buf.subspan(size_t(off)), h.type);
      off += s.n;
      if (s.err) {
        err = skipError(d, h.id, h.type, s.err);
        return off;
      }
    }
  }
  err = requiredMissing(d, seen);
  return off;
}

namespace {

template <typename P>
convoy::Error readFieldValue(const FieldDesc& f, void* rec, P& p, int depth) {
  if constexpr (std::is_same_v<P, MemoryProtocol>) return f.ops->readMemory(f, rec, p, depth);
  else return f.ops->read(f, rec, p, depth);
}

}  // namespace

convoy::Error StructRead(const StructDesc& d, void* rec, TProtocol& p, int depth) {
  if (auto* m = dynamic_cast<MemoryProtocol*>(&p)) return StructReadAs<MemoryProtocol>(d, rec, *m, depth);
  return StructReadAs<TProtocol>(d, rec, p, depth);
}

template <typename P>
convoy::Error StructReadAs(const StructDesc& d, void* rec, P& p, int depth) {
  if (depth <= 0) return DepthLimitExceeded();
  std::string name;
  if (auto e = p.ReadStructBegin(name)) return Prepend(fmt::format("{} read struct begin error: ", d.typeName), e);
  Seen seen;
  while (true) {
    TType type = STOP;
    int16_t id = 0;
    if (auto e = p.ReadFieldBegin(name, type, id))
      return Prepend(fmt::format("{} read field {} begin error: ", d.typeName, id), e);
    if (type == STOP) break;
    int idx = d.IndexOf(id);
    if (idx >= 0 && d.fields[size_t(idx)].wire == type) {
      const FieldDesc& f = d.fields[size_t(idx)];
      if (auto e = readFieldValue(f, rec, p, depth))
        return Prepend(fmt::format("{} read field {} '{}' error: ", d.typeName, id, f.name), e);
      seen.set(size_t(idx));
    } else if (auto e = p.Skip(type)) {
      return skipError(d, id, type, e);
    }
    if (auto e = p.ReadFieldEnd()) return Prepend(fmt::format("{} read field end error", d.typeName), e);
  }
  if (auto e = p.ReadStructEnd()) return Prepend(fmt::format("{} read struct end error: ", d.typeName), e);
  return requiredMissing(d, seen);
}

template convoy::Error StructReadAs<TProtocol>(const StructDesc&, void*, TProtocol&, int);
template convoy::Error StructReadAs<MemoryProtocol>(const StructDesc&, void*, MemoryProtocol&, int);

convoy::Error StructWrite(const StructDesc& d, const void* rec, TProtocol& p) {
  if (auto e = p.WriteStructBegin(d.name)) return Prepend(fmt::format("{} write struct begin error: ", d.typeName), e);
  if (rec != nullptr) {
    for (const FieldDesc& f : d.fields) {
      if (auto e = writeField(d, f, rec, p)) return Prepend(fmt::format("{} write field {} error: ", d.typeName, f.id), e);
    }
  }
  if (auto e = p.WriteFieldStop()) return Prepend(fmt::format("{} write field stop error: ", d.typeName), e);
  if (auto e = p.WriteStructEnd()) return Prepend(fmt::format("{} write struct end error: ", d.typeName), e);
  return {};
}

void StructText(const StructDesc& d, const void* rec, std::string& out) {
  if (rec == nullptr) {
    out += "<nil>";
    return;
  }
  out += d.textName;
  out += "({";
  bool first = true;
  for (const FieldDesc& f : d.fields) {
    if (!first) out += ' ';
    first = false;
    f.ops->text(f, rec, out);
  }
  out += "})";
}

std::string StructString(const StructDesc& d, const void* rec) {
  std::string out;
  StructText(d, rec, out);
  return out;
}

bool StructEqual(const StructDesc& d, const void* a, const void* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  for (const FieldDesc& f : d.fields)
    if (!f.ops->equal(a, b)) return false;
  return true;
}

void StructWriteJSON(const StructDesc& d, const void* rec, JsonWriter& w) {
  if (rec == nullptr) {
    w.Null();
    return;
  }
  w.BeginObject();
  for (const FieldDesc& f : d.fields) {
    if (!f.ops->jsonShown(f, rec)) continue;
    w.Key(f.jsonKey);
    f.ops->writeJson(f, rec, w);
    w.Done();
  }
  w.EndObject();
}

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const FieldDesc* fieldForKey(const StructDesc& d, std::string_view key) {
  for (const FieldDesc& f : d.fields)
    if (f.jsonKey == key) return &f;
  for (const FieldDesc& f : d.fields)
    if (equalFold(f.jsonKey, key)) return &f;
  return nullptr;
}

}  // namespace

convoy::Error StructReadJSON(const StructDesc& d, void* rec, JsonReader& r) {
  if (r.Peek() == JsonReader::kNull) return r.ReadNull();
  if (r.Peek() != JsonReader::kObject) return r.TypeError(d.typeName);
  if (auto e = r.BeginObject()) return e;
  std::string key;
  while (true) {
    auto more = r.NextKey(key);
    if (!more) return more.error();
    if (!*more) return {};
    const FieldDesc* f = fieldForKey(d, key);
    if (f == nullptr) {
      if (auto e = r.Skip()) return e;
      continue;
    }
    // The value's own error goes up unchanged: an enumeration's reading
    // error is the text callers match on.
    if (auto e = f->ops->readJson(*f, rec, r)) return e;
  }
}

Json StructToJSON(const StructDesc& d, const void* rec) {
  return Json::parse(StructMarshalJSON(d, rec), nullptr, false);
}

convoy::Error StructFromJSON(const StructDesc& d, void* rec, const Json& j) {
  return StructUnmarshalJSON(d, rec, j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void StructReset(const StructDesc& d, void* rec) {
  for (const FieldDesc& f : d.fields) f.ops->reset(rec);
}

std::string StructMarshalJSON(const StructDesc& d, const void* rec) {
  JsonWriter w;
  StructWriteJSON(d, rec, w);
  return std::move(w.Text());
}

convoy::Error StructUnmarshalJSON(const StructDesc& d, void* rec, std::string_view text) {
  JsonReader r(text);
  if (r.Peek() == JsonReader::kEnd) return r.SyntaxError("no value");
  if (auto e = StructReadJSON(d, rec, r)) return e;
  return r.Finish();
}

ReadStatus FieldFastRead(const StructDesc& d, size_t i, void* rec, RBuf buf) {
  ReadStatus s;
  const FieldDesc& f = d.fields[i];
  s.n = f.ops->fastRead(f, rec, buf, kMaxReadDepth, s.err);
  return s;
}

int FieldFastWrite(const StructDesc& d, size_t i, const void* rec, uint8_t* buf, BinaryWriter* w) {
  const FieldDesc& f = d.fields[i];
  return f.ops->fastWrite(f, rec, buf, w);
}

int FieldLength(const StructDesc& d, size_t i, const void* rec) {
  const FieldDesc& f = d.fields[i];
  return f.ops->length(f, rec);
}

convoy::Error FieldRead(const StructDesc& d, size_t i, void* rec, TProtocol& p) {
  const FieldDesc& f = d.fields[i];
  return f.ops->read(f, rec, p, kMaxReadDepth);
}

convoy::Error FieldWrite(const StructDesc& d, size_t i, const void* rec, TProtocol& p) {
  return writeField(d, d.fields[i], rec, p);
}

namespace detail {

convoy::Error fieldHeaderError(const StructDesc& d, const convoy::Error& e) {
  return Prepend(fmt::format("{} read field {} begin error: ", d.typeName, 0), e);
}

convoy::Error fieldValueError(const StructDesc& d, int16_t id, size_t index, const convoy::Error& e) {
  return Prepend(fmt::format("{} read field {} '{}' error: ", d.typeName, id, d.fields[index].name), e);
}

convoy::Error skipError(const StructDesc& d, int16_t id, TType type, const convoy::Error& err) {
  // A message without fields names no field id in its skip error.
  if (d.fields.empty()) return Prepend(fmt::format("{} skip field type {} error", d.typeName, int(type)), err);
  return Prepend(fmt::format("{} field {} skip type {} error: ", d.typeName, id, int(type)), err);
}

convoy::Error requiredMissing(const StructDesc& d, uint64_t seen) {
  for (uint16_t i : d.required)
    if (!(seen & (uint64_t(1) << i))) return missingField(d, i);
  return {};
}

}  // namespace detail

}  // namespace brisk::bthrift
