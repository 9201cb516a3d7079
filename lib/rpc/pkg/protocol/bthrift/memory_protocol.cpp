#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"

#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"

namespace brisk::bthrift {

convoy::Error MemoryProtocol::grow(size_t n, uint8_t** out) {
  if (buf_.size() + n > limit_)
    return perrors::NewThriftTransportException(0, "memory protocol: write limit reached");
  size_t at = buf_.size();
  buf_.resize(at + n);
  *out = buf_.data() + at;
  return {};
}

#define CONVOY_MP_WRITE(size, expr)   \
  uint8_t* p = nullptr;               \
  if (auto e = grow((size), &p)) return e; \
  (void)(expr);                       \
  return {}

convoy::Error MemoryProtocol::WriteMessageBegin(std::string_view name, int32_t type, int32_t seq) {
  CONVOY_MP_WRITE(size_t(Binary.MessageBeginLength(name, type, seq)),
                  Binary.WriteMessageBegin(WBuf(p, 12 + name.size()), name, type, seq));
}
convoy::Error MemoryProtocol::WriteFieldBegin(std::string_view name, TType type, int16_t id) {
  CONVOY_MP_WRITE(3, Binary.WriteFieldBegin(WBuf(p, 3), name, type, id));
}
convoy::Error MemoryProtocol::WriteFieldStop() { CONVOY_MP_WRITE(1, Binary.WriteFieldStop(WBuf(p, 1))); }
convoy::Error MemoryProtocol::WriteMapBegin(TType key, TType value, int32_t size) {
  CONVOY_MP_WRITE(6, Binary.WriteMapBegin(WBuf(p, 6), key, value, size));
}
convoy::Error MemoryProtocol::WriteListBegin(TType elem, int32_t size) {
  CONVOY_MP_WRITE(5, Binary.WriteListBegin(WBuf(p, 5), elem, size));
}
convoy::Error MemoryProtocol::WriteBool(bool v) { CONVOY_MP_WRITE(1, Binary.WriteBool(WBuf(p, 1), v)); }
convoy::Error MemoryProtocol::WriteByte(int8_t v) { CONVOY_MP_WRITE(1, Binary.WriteByte(WBuf(p, 1), v)); }
convoy::Error MemoryProtocol::WriteI16(int16_t v) { CONVOY_MP_WRITE(2, Binary.WriteI16(WBuf(p, 2), v)); }
convoy::Error MemoryProtocol::WriteI32(int32_t v) { CONVOY_MP_WRITE(4, Binary.WriteI32(WBuf(p, 4), v)); }
convoy::Error MemoryProtocol::WriteI64(int64_t v) { CONVOY_MP_WRITE(8, Binary.WriteI64(WBuf(p, 8), v)); }
convoy::Error MemoryProtocol::WriteDouble(double v) { CONVOY_MP_WRITE(8, Binary.WriteDouble(WBuf(p, 8), v)); }
convoy::Error MemoryProtocol::WriteString(std::string_view v) {
  CONVOY_MP_WRITE(4 + v.size(), Binary.WriteString(WBuf(p, 4 + v.size()), v));
}

#undef CONVOY_MP_WRITE

convoy::Error MemoryProtocol::ReadMessageBegin(std::string& name, int32_t& type, int32_t& seq) {
  auto h = Binary.ReadMessageBegin(rest());
  pos_ += size_t(h.n);
  if (h.err) return h.err;
  name = std::move(h.name);
  type = h.type;
  seq = h.seqId;
  return {};
}

convoy::Error MemoryProtocol::ReadMapBegin(TType& key, TType& value, int32_t& size) {
  auto h = Binary.ReadMapBegin(rest());
  pos_ += size_t(h.n);
  key = h.keyType;
  value = h.valueType;
  size = h.size;
  return h.err;
}

convoy::Error MemoryProtocol::ReadListBegin(TType& elem, int32_t& size) {
  auto h = Binary.ReadListBegin(rest());
  pos_ += size_t(h.n);
  elem = h.elemType;
  size = h.size;
  return h.err;
}

#define CONVOY_MP_READ(fn)        \
  auto r = Binary.fn(rest());     \
  pos_ += size_t(r.n);            \
  v = r.value;                    \
  return r.err

convoy::Error MemoryProtocol::ReadBool(bool& v) { CONVOY_MP_READ(ReadBool); }
convoy::Error MemoryProtocol::ReadByte(int8_t& v) { CONVOY_MP_READ(ReadByte); }
convoy::Error MemoryProtocol::ReadI16(int16_t& v) { CONVOY_MP_READ(ReadI16); }
convoy::Error MemoryProtocol::ReadDouble(double& v) { CONVOY_MP_READ(ReadDouble); }

#undef CONVOY_MP_READ

convoy::Error MemoryProtocol::ReadBinary(std::string& v) {
  auto r = Binary.ReadBinary(rest());
  pos_ += size_t(r.n);
  v = std::move(r.value);
  return r.err;
}

convoy::Error MemoryProtocol::Skip(TType type) {
  auto r = Binary.Skip(rest(), type);
  pos_ += size_t(r.n);
  return r.err;
}

}  // namespace brisk::bthrift
