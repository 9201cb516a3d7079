#include "lib/rpc/pkg/remote/codec/protobuf/rapidbuf.h"

namespace brisk::codec::protobuf {

const convoy::Error& ErrInvalidWireFormat() {
  static const convoy::Error e = convoy::Error::New("cannot parse invalid wire-format data");
  return e;
}

Varint ConsumeVarint(Span b) {
  uint64_t v = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    uint8_t c = b[i];
    if (7 * i < 64) v |= uint64_t(c & 0x7F) << (7 * i);  // bits past 63 are dropped
    if (c < 0x80) return {v, int(i + 1)};
  }
  return {0, -1};
}

Tag ConsumeTag(Span b) {
  Varint v = ConsumeVarint(b);
  if (v.n < 0) return {0, 0, v.n};
  uint64_t f = v.value >> 3;
  int32_t field = f > 2147483647ull ? -1 : int32_t(f);
  if (field < 1) return {0, 0, -2};
  return {field, int8_t(v.value & 7), v.n};
}

LengthDelimited ConsumeBytes(Span b) {
  Varint m = ConsumeVarint(b);
  if (m.n < 0 || m.value > uint64_t(b.size() - size_t(m.n))) return {{}, -1};
  return {b.subspan(size_t(m.n), size_t(m.value)), m.n + int(m.value)};
}

convoy::Result<int> ReadMessage(Span b, int8_t type, const remote::Data& rec) {
  Span fields;
  int total = 0;
  if (type == -1) {
    fields = b;
    total = int(b.size());
  } else if (type == 2) {
    LengthDelimited ld = ConsumeBytes(b);
    if (ld.n < 0) return convoy::Unexpected(ErrInvalidWireFormat());
    fields = ld.bytes;
    total = ld.n;
  } else {
    return convoy::Unexpected(convoy::Error::New("BUG: internal error (unknown)"));
  }
  const auto& ops = rec.ops();
  while (!fields.empty()) {
    Tag t = ConsumeTag(fields);
    if (t.n < 0 || t.field > 0x1FFFFFFF) return convoy::Unexpected(ErrInvalidWireFormat());
    fields = fields.subspan(size_t(t.n));
    if (!ops.pbFastRead) return convoy::Unexpected(ErrInvalidWireFormat());
    auto [n, err] = ops.pbFastRead(rec.raw(), fields, t.wireType, t.field);
    if (err) return convoy::Unexpected(err);
    if (n < 0 || size_t(n) > fields.size()) return convoy::Unexpected(ErrInvalidWireFormat());
    fields = fields.subspan(size_t(n));
  }
  return total;
}

int SizeVarint(uint64_t v) {
  int n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

int AppendVarint(std::span<uint8_t> b, uint64_t v) {
  int i = 0;
  while (v >= 0x80) {
    b[size_t(i++)] = uint8_t(v | 0x80);
    v >>= 7;
  }
  b[size_t(i++)] = uint8_t(v);
  return i;
}

}  // namespace brisk::codec::protobuf
