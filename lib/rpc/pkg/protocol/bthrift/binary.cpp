#include "lib/rpc/pkg/protocol/bthrift/binary.h"

#include <fmt/format.h>

#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"

namespace brisk::bthrift {

namespace detail {

convoy::Error shortRead(const char* op, int need) {
  return perrors::NewProtocolErrorWithType(perrors::InvalidData,
                                           fmt::format("[{}] buf length less than {}", op, need));
}

convoy::Error stringTooLong() {
  return perrors::NewProtocolErrorWithType(perrors::InvalidData,
                                           "[ReadString] the string size greater than buf length");
}

convoy::Error binaryTooLong() {
  return perrors::NewProtocolErrorWithType(perrors::InvalidData,
                                           "[ReadBinary] the binary size greater than buf length");
}

}  // namespace detail

convoy::Error DepthLimitExceeded() {
  return perrors::NewThriftProtocolException(perrors::DepthLimit, "depth limit exceeded");
}

convoy::Error UnknownDataType(int type) {
  return perrors::NewThriftProtocolException(perrors::InvalidData, fmt::format("unknown data type {}", type));
}

MessageHeader BinaryProtocol::ReadMessageBegin(RBuf buf) {
  MessageHeader h;
  auto word = ReadI32(buf);
  if (word.err) {
    h.err = word.err;
    return h;
  }
  h.n = 4;
  if (word.value > 0) {
    h.err = perrors::NewProtocolErrorWithType(perrors::BadVersion, "Missing version in ReadMessageBegin");
    return h;
  }
  uint32_t w = uint32_t(word.value);
  if ((w & kVersionMask) != kVersion1) {
    h.err = perrors::NewProtocolErrorWithType(perrors::BadVersion, "Bad version in ReadMessageBegin");
    return h;
  }
  int32_t type = int32_t(w & 0xff);
  auto name = ReadString(buf.subspan(size_t(h.n)));
  h.n += name.n;
  if (name.err) {
    h.err = perrors::NewProtocolError(name.err);
    return h;
  }
  auto seq = ReadI32(buf.subspan(size_t(h.n)));
  h.n += seq.n;
  if (seq.err) {
    h.err = perrors::NewProtocolError(seq.err);
    return h;
  }
  h.name = std::move(name.value);
  h.type = type;
  h.seqId = seq.value;
  return h;
}

MapHeader BinaryProtocol::ReadMapBegin(RBuf buf) {
  MapHeader h;
  auto k = ReadByte(buf);
  if (k.err) {
    h.err = k.err;
    return h;
  }
  auto v = ReadByte(buf.subspan(1));
  h.n = 1 + v.n;
  if (v.err) {
    h.err = v.err;
    return h;
  }
  auto size = ReadI32(buf.subspan(2));
  h.n += size.n;
  if (size.err) {
    h.err = size.err;
    return h;
  }
  if (size.value < 0) {
    h.err = perrors::InvalidDataLength();
    return h;
  }
  h.keyType = TType(uint8_t(k.value));
  h.valueType = TType(uint8_t(v.value));
  h.size = size.value;
  return h;
}

ListHeader BinaryProtocol::ReadListBegin(RBuf buf) {
  ListHeader h;
  auto e = ReadByte(buf);
  if (e.err) {
    h.err = e.err;
    return h;
  }
  auto size = ReadI32(buf.subspan(1));
  h.n = 1 + size.n;
  if (size.err) {
    h.err = size.err;
    return h;
  }
  if (size.value < 0) {
    h.err = perrors::InvalidDataLength();
    return h;
  }
  h.elemType = TType(uint8_t(e.value));
  h.size = size.value;
  return h;
}

ReadResult<double> BinaryProtocol::ReadDouble(RBuf buf) {
  if (buf.size() < 8) return {0, 0, detail::shortRead("ReadDouble", 8)};
  uint64_t bits = detail::get64(buf.data());
  double v;
  std::memcpy(&v, &bits, 8);
  return {v, 8, {}};
}

ReadResult<std::string> BinaryProtocol::ReadBinary(RBuf buf) {
  ReadResult<std::string> r;
  if (buf.size() < 4) {
    r.err = detail::shortRead("ReadI32", 4);
    return r;
  }
  int32_t size = int32_t(detail::get32(buf.data()));
  if (size < 0 || size_t(size) > buf.size() - 4) {
    r.n = 4;
    r.err = detail::binaryTooLong();
    return r;
  }
  r.value.assign(reinterpret_cast<const char*>(buf.data() + 4), size_t(size));
  r.n = 4 + size;
  return r;
}

namespace {

ReadResult<int> fixed(RBuf buf, int size, const char* op) {
  if (buf.size() < size_t(size)) return {0, 0, detail::shortRead(op, size)};
  return {size, size, {}};
}

}  // namespace

ReadResult<int> BinaryProtocol::Skip(RBuf buf, TType type, int depth) {
  if (depth <= 0) return {0, 0, DepthLimitExceeded()};
  switch (type) {
    case BOOL: return fixed(buf, 1, "ReadByte");
    case BYTE: return fixed(buf, 1, "ReadByte");
    case I16: return fixed(buf, 2, "ReadI16");
    case I32: return fixed(buf, 4, "ReadI32");
    case I64: return fixed(buf, 8, "ReadI64");
    case DOUBLE: return fixed(buf, 8, "ReadDouble");
    case STRING: {
      auto size = ReadI32(buf);
      if (size.err) return {0, 0, size.err};
      if (size.value < 0 || size_t(size.value) > buf.size() - 4) return {0, 4, detail::stringTooLong()};
      return {4 + size.value, 4 + size.value, {}};
    }
    case STRUCT: {
      int off = 0;
      while (true) {
        FieldHeader h = ReadFieldBegin(buf.subspan(size_t(off)));
        off += h.n;
        if (h.err) return {off, off, h.err};
        if (h.type == STOP) return {off, off, {}};
        auto s = Skip(buf.subspan(size_t(off)), h.type, depth - 1);
        off += s.n;
        if (s.err) return {off, off, s.err};
      }
    }
    case MAP: {
      MapHeader h = ReadMapBegin(buf);
      int off = h.n;
      if (h.err) return {off, off, h.err};
      for (int32_t i = 0; i < h.size; ++i) {
        auto k = Skip(buf.subspan(size_t(off)), h.keyType, depth - 1);
        off += k.n;
        if (k.err) return {off, off, k.err};
        auto v = Skip(buf.subspan(size_t(off)), h.valueType, depth - 1);
        off += v.n;
        if (v.err) return {off, off, v.err};
      }
      return {off, off, {}};
    }
    case SET:
    case LIST: {
      ListHeader h = ReadListBegin(buf);
      int off = h.n;
      if (h.err) return {off, off, h.err};
      for (int32_t i = 0; i < h.size; ++i) {
        auto e = Skip(buf.subspan(size_t(off)), h.elemType, depth - 1);
        off += e.n;
        if (e.err) return {off, off, e.err};
      }
      return {off, off, {}};
    }
    default: return {0, 0, UnknownDataType(int(type))};
  }
}

}  // namespace brisk::bthrift
