#include "lib/qgate/pb/runtime.h"

#include <cstring>

#include <fmt/format.h>

#include "lib/qgate/pb/errors.h"
#include "lib/qgate/pb/wire.h"

namespace qgate::pb::internal {

namespace {

// Scalars are reached through memcpy so that enumerations and flags are read
// and written as the 32-bit and 8-bit values the tables say they are.
template <typename T>
T load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

inline const char* at(const void* rec, uint32_t off) { return static_cast<const char*>(rec) + off; }
inline char* at(void* rec, uint32_t off) { return static_cast<char*>(rec) + off; }

inline const std::string& textAt(const void* rec, const FieldDesc& f) {
  return *reinterpret_cast<const std::string*>(at(rec, f.offset));
}
inline const std::vector<uint8_t>& unknownOf(const MessageDesc& d, const void* rec) {
  return *reinterpret_cast<const std::vector<uint8_t>*>(at(rec, d.unknownOffset));
}
inline std::vector<uint8_t>& unknownOf(const MessageDesc& d, void* rec) {
  return *reinterpret_cast<std::vector<uint8_t>*>(at(rec, d.unknownOffset));
}

// The 64-bit value a varint field writes, 0 when the field is not written.
inline uint64_t varintValue(const FieldDesc& f, const void* rec) {
  const char* p = at(rec, f.offset);
  switch (f.kind) {
    case Kind::kU64:
    case Kind::kI64: return load<uint64_t>(p);
    case Kind::kI32:
    case Kind::kEnum: return uint64_t(int64_t(load<int32_t>(p)));
    case Kind::kU32: return load<uint32_t>(p);
    case Kind::kBool: return load<bool>(p) ? 1 : 0;
    default: return 0;
  }
}

inline bool isLengthDelimited(Kind k) { return k == Kind::kText || k == Kind::kMessage || k == Kind::kList; }

}  // namespace

int64_t sizeOf(const MessageDesc& d, const void* rec) {
  if (rec == nullptr) return 0;
  int64_t n = 0;
  for (const FieldDesc& f : d.fields) {
    switch (f.kind) {
      case Kind::kText: {
        size_t l = textAt(rec, f).size();
        if (l > 0) n += 1 + sovProto(l) + int64_t(l);
        break;
      }
      case Kind::kMessage: {
        const void* m = f.sub->ops.get(at(rec, f.offset));
        if (m != nullptr) {
          int64_t s = sizeOf(*f.sub, m);
          n += 1 + sovProto(uint64_t(s)) + s;
        }
        break;
      }
      case Kind::kList: {
        const void* slot = at(rec, f.offset);
        size_t count = f.sub->ops.count(slot);
        for (size_t i = 0; i < count; ++i) {
          int64_t s = sizeOf(*f.sub, f.sub->ops.at(slot, i));
          n += 1 + sovProto(uint64_t(s)) + s;
        }
        break;
      }
      case Kind::kBool:
        if (load<bool>(at(rec, f.offset))) n += 2;
        break;
      default: {
        uint64_t v = varintValue(f, rec);
        if (v != 0) n += 1 + sovProto(v);
      }
    }
  }
  return n + int64_t(unknownOf(d, rec).size());
}

convoy::Result<int64_t> marshalToSizedBuffer(const MessageDesc& d, const void* rec, uint8_t* buf, int64_t len) {
  if (rec == nullptr) return 0;
  int64_t i = len;
  const auto& unknown = unknownOf(d, rec);
  if (!unknown.empty()) {
    if (int64_t(unknown.size()) > i) return convoy::Unexpected(ErrShortBuffer);
    i -= int64_t(unknown.size());
    std::memcpy(buf + i, unknown.data(), unknown.size());
  }
  // A nested message is written first, directly in front of what follows it;
  // its length prefix is the count its writer returns.
  auto nested = [&](const FieldDesc& f, const void* m) -> convoy::Error {
    auto r = marshalToSizedBuffer(*f.sub, m, buf, i);
    if (!r) return r.error();
    i -= *r;
    if (i < 1 + sovProto(uint64_t(*r))) return ErrShortBuffer;
    i = encodeVarintProto(buf, i, uint64_t(*r));
    buf[--i] = f.tag;
    return {};
  };
  for (size_t k = d.fields.size(); k-- > 0;) {
    const FieldDesc& f = d.fields[k];
    switch (f.kind) {
      case Kind::kText: {
        const std::string& s = textAt(rec, f);
        if (s.empty()) break;
        int64_t l = int64_t(s.size());
        if (i < l + 1 + sovProto(uint64_t(l))) return convoy::Unexpected(ErrShortBuffer);
        i -= l;
        std::memcpy(buf + i, s.data(), s.size());
        i = encodeVarintProto(buf, i, uint64_t(l));
        buf[--i] = f.tag;
        break;
      }
      case Kind::kMessage: {
        const void* m = f.sub->ops.get(at(rec, f.offset));
        if (m == nullptr) break;
        if (auto err = nested(f, m)) return convoy::Unexpected(std::move(err));
        break;
      }
      case Kind::kList: {
        const void* slot = at(rec, f.offset);
        for (size_t e = f.sub->ops.count(slot); e-- > 0;)
          if (auto err = nested(f, f.sub->ops.at(slot, e))) return convoy::Unexpected(std::move(err));
        break;
      }
      default: {
        uint64_t v = varintValue(f, rec);
        if (v == 0) break;
        if (i < 1 + sovProto(v)) return convoy::Unexpected(ErrShortBuffer);
        i = encodeVarintProto(buf, i, v);
        buf[--i] = f.tag;
      }
    }
  }
  return len - i;
}

convoy::Result<std::vector<uint8_t>> marshal(const MessageDesc& d, const void* rec) {
  std::vector<uint8_t> out(size_t(sizeOf(d, rec)));
  auto r = marshalToSizedBuffer(d, rec, out.data(), int64_t(out.size()));
  if (!r) return convoy::Unexpected(r.error());
  return out;
}

convoy::Error unmarshal(const MessageDesc& d, void* rec, const uint8_t* data, size_t n) {
  size_t p = 0;
  while (p < n) {
    const size_t start = p;
    uint64_t key = 0;
    if (auto st = readVarint(data, n, &p, &key); st != ReadStatus::kOk) return readError(st);
    const int wire = int(key & 7);
    if (wire == kWireEndGroup)
      return convoy::Error::New(fmt::format("proto: {}: wiretype end group for non-group", d.name));
    const int32_t number = int32_t(uint32_t(key >> 3));
    if (number <= 0)
      return convoy::Error::New(fmt::format("proto: {}: illegal tag {} (wire type {})", d.name, number, wire));
    const FieldDesc* f = d.Find(number);
    if (f == nullptr) {
      auto m = skipProto(std::span<const uint8_t>(data + start, n - start));
      if (!m) return m.error();
      uint64_t end = uint64_t(start) + uint64_t(*m);
      if (*m < 0 || end > uint64_t(INT64_MAX)) return ErrInvalidLengthProto;
      if (end > n) return ErrUnexpectedEOF;
      auto& unknown = unknownOf(d, rec);
      unknown.insert(unknown.end(), data + start, data + end);
      p = size_t(end);
      continue;
    }
    const int want = isLengthDelimited(f->kind) ? kWireBytes : kWireVarint;
    if (wire != want) return convoy::Error::New(fmt::format("proto: wrong wireType = {} for field {}", wire, f->member));
    char* slot = at(rec, f->offset);
    if (want == kWireVarint) {
      // The field holds the groups read so far, also when the varint fails;
      // a flag is only set once its varint is complete.
      uint64_t v = 0;
      auto st = readVarint(data, n, &p, &v);
      switch (f->kind) {
        case Kind::kU64:
        case Kind::kI64: store<uint64_t>(slot, v); break;
        case Kind::kI32:
        case Kind::kEnum:
        case Kind::kU32: store<uint32_t>(slot, uint32_t(v)); break;
        case Kind::kBool:
          if (st == ReadStatus::kOk) store<bool>(slot, v != 0);
          break;
        default: break;
      }
      if (st != ReadStatus::kOk) return readError(st);
      continue;
    }
    uint64_t len = 0;
    if (auto st = readVarint(data, n, &p, &len); st != ReadStatus::kOk) return readError(st);
    uint64_t end = uint64_t(p) + len;
    if (int64_t(len) < 0 || end > uint64_t(INT64_MAX)) return ErrInvalidLengthProto;
    if (end > n) return ErrUnexpectedEOF;
    switch (f->kind) {
      case Kind::kText:
        reinterpret_cast<std::string*>(slot)->assign(reinterpret_cast<const char*>(data + p), size_t(len));
        break;
      case Kind::kMessage:
        if (auto err = unmarshal(*f->sub, f->sub->ops.ensure(slot), data + p, size_t(len))) return err;
        break;
      case Kind::kList:
        if (auto err = unmarshal(*f->sub, f->sub->ops.append(slot), data + p, size_t(len))) return err;
        break;
      default: break;
    }
    p = size_t(end);
  }
  return {};
}

namespace {

void quoteTo(std::string& out, const uint8_t* s, size_t n) {
  out += '"';
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = s[i];
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 32 || c > 126) {
          out += '\\';
          out += char('0' + (c >> 6));
          out += char('0' + ((c >> 3) & 7));
          out += char('0' + (c & 7));
        } else {
          out += char(c);
        }
    }
  }
  out += '"';
}

uint64_t littleEndian(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int k = n; k-- > 0;) v = v << 8 | p[k];
  return v;
}

// The kept unknown fields, each as "number:value "; a group's fields go
// between angle brackets like a nested message's. Bytes that do not parse
// (only possible in a record filled by hand) end the listing.
void unknownTextTo(std::string& out, const std::vector<uint8_t>& b) {
  const uint8_t* d = b.data();
  const size_t n = b.size();
  size_t p = 0;
  while (p < n) {
    uint64_t key = 0;
    if (readVarint(d, n, &p, &key) != ReadStatus::kOk) return;
    uint64_t number = key >> 3;
    switch (int(key & 7)) {
      case kWireVarint: {
        uint64_t v = 0;
        if (readVarint(d, n, &p, &v) != ReadStatus::kOk) return;
        fmt::format_to(std::back_inserter(out), "{}:{} ", number, v);
        break;
      }
      case kWireFixed64:
        if (n - p < 8) return;
        fmt::format_to(std::back_inserter(out), "{}:{} ", number, littleEndian(d + p, 8));
        p += 8;
        break;
      case kWireFixed32:
        if (n - p < 4) return;
        fmt::format_to(std::back_inserter(out), "{}:{} ", number, littleEndian(d + p, 4));
        p += 4;
        break;
      case kWireBytes: {
        uint64_t len = 0;
        if (readVarint(d, n, &p, &len) != ReadStatus::kOk || len > n - p) return;
        fmt::format_to(std::back_inserter(out), "{}:", number);
        quoteTo(out, d + p, size_t(len));
        out += ' ';
        p += size_t(len);
        break;
      }
      case kWireStartGroup: fmt::format_to(std::back_inserter(out), "{}:<", number); break;
      case kWireEndGroup: out += "> "; break;
      default: return;
    }
  }
}

void textTo(std::string& out, const MessageDesc& d, const void* rec) {
  for (const FieldDesc& f : d.fields) {
    const char* slot = at(rec, f.offset);
    switch (f.kind) {
      case Kind::kText: {
        const std::string& s = textAt(rec, f);
        if (s.empty()) break;
        out += f.schemaName;
        out += ':';
        quoteTo(out, reinterpret_cast<const uint8_t*>(s.data()), s.size());
        out += ' ';
        break;
      }
      case Kind::kU64:
      case Kind::kU32: {
        uint64_t v = varintValue(f, rec);
        if (v != 0) fmt::format_to(std::back_inserter(out), "{}:{} ", f.schemaName, v);
        break;
      }
      case Kind::kI64:
      case Kind::kI32: {
        int64_t v = int64_t(varintValue(f, rec));
        if (v != 0) fmt::format_to(std::back_inserter(out), "{}:{} ", f.schemaName, v);
        break;
      }
      case Kind::kEnum: {
        int32_t v = load<int32_t>(slot);
        if (v == 0) break;
        std::string_view name = f.enumTable->NameOf(v);
        if (name.empty()) fmt::format_to(std::back_inserter(out), "{}:{} ", f.schemaName, v);
        else fmt::format_to(std::back_inserter(out), "{}:{} ", f.schemaName, name);
        break;
      }
      case Kind::kBool:
        if (load<bool>(slot)) fmt::format_to(std::back_inserter(out), "{}:true ", f.schemaName);
        break;
      case Kind::kMessage: {
        const void* m = f.sub->ops.get(slot);
        if (m == nullptr) break;
        out += f.schemaName;
        out += ":<";
        textTo(out, *f.sub, m);
        out += "> ";
        break;
      }
      case Kind::kList: {
        size_t count = f.sub->ops.count(slot);
        for (size_t i = 0; i < count; ++i) {
          out += f.schemaName;
          out += ":<";
          textTo(out, *f.sub, f.sub->ops.at(slot, i));
          out += "> ";
        }
        break;
      }
    }
  }
  unknownTextTo(out, unknownOf(d, rec));
}

}  // namespace

std::string textOf(const MessageDesc& d, const void* rec) {
  if (rec == nullptr) return "<nil>";
  std::string out;
  textTo(out, d, rec);
  return out;
}

void discardUnknown(const MessageDesc& d, void* rec) {
  if (rec == nullptr) return;
  unknownOf(d, rec).clear();
  for (const FieldDesc& f : d.fields) {
    char* slot = at(rec, f.offset);
    if (f.kind == Kind::kMessage) {
      discardUnknown(*f.sub, const_cast<void*>(f.sub->ops.get(slot)));
    } else if (f.kind == Kind::kList) {
      size_t count = f.sub->ops.count(slot);
      for (size_t i = 0; i < count; ++i) discardUnknown(*f.sub, f.sub->ops.atMut(slot, i));
    }
  }
}

bool equal(const MessageDesc& d, const void* a, const void* b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (const FieldDesc& f : d.fields) {
    const char* sa = at(a, f.offset);
    const char* sb = at(b, f.offset);
    switch (f.kind) {
      case Kind::kText:
        if (textAt(a, f) != textAt(b, f)) return false;
        break;
      case Kind::kMessage:
        if (!equal(*f.sub, f.sub->ops.get(sa), f.sub->ops.get(sb))) return false;
        break;
      case Kind::kList: {
        size_t count = f.sub->ops.count(sa);
        if (count != f.sub->ops.count(sb)) return false;
        for (size_t i = 0; i < count; ++i)
          if (!equal(*f.sub, f.sub->ops.at(sa, i), f.sub->ops.at(sb, i))) return false;
        break;
      }
      default:
        if (varintValue(f, a) != varintValue(f, b)) return false;
    }
  }
  return unknownOf(d, a) == unknownOf(d, b);
}

}  // namespace qgate::pb::internal
