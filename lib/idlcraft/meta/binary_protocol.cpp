#include "lib/idlcraft/meta/binary_protocol.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace idlcraft::meta {

const convoy::Error ErrInvalidDataLength = convoy::Error::New("invalid data length");
const convoy::Error ErrMissingVersion = convoy::Error::New("ReadMessageBegin: missing version");
const convoy::Error ErrBadVersion = convoy::Error::New("ReadMessageBegin: bad version");
const convoy::Error ErrDepthLimitExceeded = convoy::Error::New("depth limit exceeded");

namespace {

void putBE(uint8_t* p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}
uint64_t getBE(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}
template <typename T>
convoy::Error errorOf(const convoy::Result<T>& r) {
  return r ? convoy::Error() : r.error();
}
// Largest piece ReadBinary reserves ahead of the bytes when the source size is unknown.
constexpr size_t kBinaryChunk = 64 * 1024;

}  // namespace

BinaryProtocol::BinaryProtocol(Transport& t)
    : transport_(MakeRichTransport(t)), memory_(dynamic_cast<MemoryTransport*>(&t)) {}

int64_t BinaryProtocol::RemainingBytes() const {
  return memory_ != nullptr ? static_cast<int64_t>(memory_->Len()) : -1;
}

convoy::Error BinaryProtocol::Flush(const Ctx& ctx) { return transport_->Flush(ctx); }

convoy::Error BinaryProtocol::writeFixed(size_t n) {
  return transport_->Write(std::span<const uint8_t>(buffer_.data(), n)).err;
}

convoy::Error BinaryProtocol::WriteBool(const Ctx&, bool value) { return transport_->WriteByte(value ? 1 : 0); }
convoy::Error BinaryProtocol::WriteByte(const Ctx&, int8_t value) {
  return transport_->WriteByte(static_cast<uint8_t>(value));
}
convoy::Error BinaryProtocol::WriteI16(const Ctx&, int16_t value) {
  putBE(buffer_.data(), static_cast<uint16_t>(value), 2);
  return writeFixed(2);
}
convoy::Error BinaryProtocol::WriteI32(const Ctx&, int32_t value) {
  putBE(buffer_.data(), static_cast<uint32_t>(value), 4);
  return writeFixed(4);
}
convoy::Error BinaryProtocol::WriteI64(const Ctx&, int64_t value) {
  putBE(buffer_.data(), static_cast<uint64_t>(value), 8);
  return writeFixed(8);
}
convoy::Error BinaryProtocol::WriteDouble(const Ctx& ctx, double value) {
  return WriteI64(ctx, std::bit_cast<int64_t>(value));
}

convoy::Error BinaryProtocol::WriteString(const Ctx& ctx, std::string_view value) {
  CONVOY_TRY(WriteI32(ctx, static_cast<int32_t>(value.size())));
  return transport_->WriteString(value).err;
}

convoy::Error BinaryProtocol::WriteBinary(const Ctx& ctx, std::span<const uint8_t> value) {
  CONVOY_TRY(WriteI32(ctx, static_cast<int32_t>(value.size())));
  return transport_->Write(value).err;
}

convoy::Error BinaryProtocol::WriteMessageBegin(const Ctx& ctx, std::string_view name, TMessageType type,
                                                int32_t seqid) {
  if (strictWrite_) {
    uint32_t word = kVersion1 | static_cast<uint32_t>(static_cast<uint8_t>(static_cast<int64_t>(type)));
    CONVOY_TRY(WriteI32(ctx, static_cast<int32_t>(word)));
    CONVOY_TRY(WriteString(ctx, name));
    return WriteI32(ctx, seqid);
  }
  CONVOY_TRY(WriteString(ctx, name));
  CONVOY_TRY(WriteByte(ctx, static_cast<int8_t>(static_cast<int64_t>(type))));
  return WriteI32(ctx, seqid);
}

convoy::Error BinaryProtocol::WriteFieldBegin(const Ctx& ctx, std::string_view, TTypeID type, int16_t id) {
  CONVOY_TRY(transport_->WriteByte(static_cast<uint8_t>(static_cast<int64_t>(type))));
  return WriteI16(ctx, id);
}

convoy::Error BinaryProtocol::WriteFieldStop(const Ctx&) { return transport_->WriteByte(0); }

convoy::Error BinaryProtocol::WriteMapBegin(const Ctx& ctx, TTypeID keyType, TTypeID valueType, int64_t size) {
  CONVOY_TRY(transport_->WriteByte(static_cast<uint8_t>(static_cast<int64_t>(keyType))));
  CONVOY_TRY(transport_->WriteByte(static_cast<uint8_t>(static_cast<int64_t>(valueType))));
  return WriteI32(ctx, static_cast<int32_t>(size));
}

convoy::Error BinaryProtocol::WriteListBegin(const Ctx& ctx, TTypeID elemType, int64_t size) {
  CONVOY_TRY(transport_->WriteByte(static_cast<uint8_t>(static_cast<int64_t>(elemType))));
  return WriteI32(ctx, static_cast<int32_t>(size));
}

convoy::Result<bool> BinaryProtocol::ReadBool(const Ctx&) {
  CONVOY_ASSIGN_OR_RETURN(uint8_t b, transport_->ReadByte());
  return b == 1;
}

convoy::Result<int8_t> BinaryProtocol::ReadByte(const Ctx&) {
  CONVOY_ASSIGN_OR_RETURN(uint8_t b, transport_->ReadByte());
  return static_cast<int8_t>(b);
}

convoy::Result<int16_t> BinaryProtocol::ReadI16(const Ctx&) {
  CONVOY_TRY(ReadFull(*transport_, std::span<uint8_t>(buffer_.data(), 2)));
  return static_cast<int16_t>(getBE(buffer_.data(), 2));
}
convoy::Result<int32_t> BinaryProtocol::ReadI32(const Ctx&) {
  CONVOY_TRY(ReadFull(*transport_, std::span<uint8_t>(buffer_.data(), 4)));
  return static_cast<int32_t>(getBE(buffer_.data(), 4));
}
convoy::Result<int64_t> BinaryProtocol::ReadI64(const Ctx&) {
  CONVOY_TRY(ReadFull(*transport_, std::span<uint8_t>(buffer_.data(), 8)));
  return static_cast<int64_t>(getBE(buffer_.data(), 8));
}
convoy::Result<double> BinaryProtocol::ReadDouble(const Ctx& ctx) {
  CONVOY_ASSIGN_OR_RETURN(int64_t bits, ReadI64(ctx));
  return std::bit_cast<double>(bits);
}

convoy::Result<TTypeID> BinaryProtocol::readTypeID() {
  CONVOY_ASSIGN_OR_RETURN(uint8_t b, transport_->ReadByte());
  return static_cast<TTypeID>(b);
}

convoy::Result<int64_t> BinaryProtocol::readLength() {
  CONVOY_ASSIGN_OR_RETURN(int32_t n, ReadI32(Ctx()));
  if (n < 0) return convoy::Unexpected(ErrInvalidDataLength);
  return n;
}

convoy::Result<std::string> BinaryProtocol::readStringWithSize(int64_t size) {
  std::string out;
  int64_t remaining = size;
  // Memory follows the bytes that arrive, never the declared count alone.
  while (remaining > 0) {
    size_t piece = remaining >= static_cast<int64_t>(buffer_.size()) ? buffer_.size() : static_cast<size_t>(remaining);
    CONVOY_TRY(ReadFull(*transport_, std::span<uint8_t>(buffer_.data(), piece)));
    out.append(reinterpret_cast<const char*>(buffer_.data()), piece);
    remaining -= static_cast<int64_t>(piece);
  }
  return out;
}

convoy::Result<std::string> BinaryProtocol::ReadString(const Ctx&) {
  CONVOY_ASSIGN_OR_RETURN(int64_t n, readLength());
  return readStringWithSize(n);
}

convoy::Result<std::vector<uint8_t>> BinaryProtocol::ReadBinary(const Ctx&) {
  CONVOY_ASSIGN_OR_RETURN(int64_t n, readLength());
  std::vector<uint8_t> out;
  size_t want = static_cast<size_t>(n);
  // Reserve no more than the bytes that can still arrive: a declared length
  // alone never sizes an allocation.
  int64_t remain = RemainingBytes();
  size_t bound = remain >= 0 ? static_cast<size_t>(remain) : kBinaryChunk;
  out.reserve(std::min(want, bound));
  while (out.size() < want) {
    size_t piece = std::min(want - out.size(), kBinaryChunk);
    size_t at = out.size();
    out.resize(at + piece);
    CONVOY_TRY(ReadFull(*transport_, std::span<uint8_t>(out.data() + at, piece)));
  }
  return out;
}

convoy::Result<MessageHeader> BinaryProtocol::ReadMessageBegin(const Ctx& ctx) {
  MessageHeader h;
  CONVOY_ASSIGN_OR_RETURN(int32_t first, ReadI32(ctx));
  if (first < 0) {
    uint32_t word = static_cast<uint32_t>(first);
    h.type = static_cast<TMessageType>(word & 0xFF);
    if ((word & kVersionMask) != kVersion1) return convoy::Unexpected(ErrBadVersion);
    CONVOY_ASSIGN_OR_RETURN(h.name, ReadString(ctx));
  } else {
    if (strictRead_) return convoy::Unexpected(ErrMissingVersion);
    CONVOY_ASSIGN_OR_RETURN(h.name, readStringWithSize(first));
    CONVOY_ASSIGN_OR_RETURN(int8_t t, ReadByte(ctx));
    h.type = static_cast<TMessageType>(static_cast<uint8_t>(t));
  }
  CONVOY_ASSIGN_OR_RETURN(h.seqid, ReadI32(ctx));
  return h;
}

convoy::Result<FieldHeader> BinaryProtocol::ReadFieldBegin(const Ctx& ctx) {
  FieldHeader h;
  CONVOY_ASSIGN_OR_RETURN(h.type, readTypeID());
  if (h.type == TTypeID::STOP) return h;
  CONVOY_ASSIGN_OR_RETURN(h.id, ReadI16(ctx));
  return h;
}

convoy::Result<MapHeader> BinaryProtocol::ReadMapBegin(const Ctx&) {
  MapHeader h;
  CONVOY_ASSIGN_OR_RETURN(h.keyType, readTypeID());
  CONVOY_ASSIGN_OR_RETURN(h.valueType, readTypeID());
  CONVOY_ASSIGN_OR_RETURN(h.size, readLength());
  return h;
}

convoy::Result<ListHeader> BinaryProtocol::ReadListBegin(const Ctx&) {
  ListHeader h;
  CONVOY_ASSIGN_OR_RETURN(h.elemType, readTypeID());
  CONVOY_ASSIGN_OR_RETURN(h.size, readLength());
  return h;
}

convoy::Error BinaryProtocol::Skip(const Ctx& ctx, TTypeID type) {
  return meta::Skip(ctx, *this, type, kDefaultSkipDepth);
}

convoy::Error Skip(const convoy::Context& ctx, Protocol& p, TTypeID type, int depth) {
  if (depth <= 0) return ErrDepthLimitExceeded;
  switch (type) {
    case TTypeID::BOOL: return errorOf(p.ReadBool(ctx));
    case TTypeID::BYTE: return errorOf(p.ReadByte(ctx));
    case TTypeID::DOUBLE: return errorOf(p.ReadDouble(ctx));
    case TTypeID::I16: return errorOf(p.ReadI16(ctx));
    case TTypeID::I32: return errorOf(p.ReadI32(ctx));
    case TTypeID::I64: return errorOf(p.ReadI64(ctx));
    case TTypeID::STRING: return errorOf(p.ReadString(ctx));
    case TTypeID::STRUCT: {
      CONVOY_TRY(p.ReadStructBegin(ctx));
      for (;;) {
        CONVOY_ASSIGN_OR_RETURN(FieldHeader f, p.ReadFieldBegin(ctx));
        if (f.type == TTypeID::STOP) break;
        CONVOY_TRY(Skip(ctx, p, f.type, depth - 1));
        CONVOY_TRY(p.ReadFieldEnd(ctx));
      }
      return p.ReadStructEnd(ctx);
    }
    case TTypeID::MAP: {
      CONVOY_ASSIGN_OR_RETURN(MapHeader h, p.ReadMapBegin(ctx));
      for (int64_t i = 0; i < h.size; ++i) {
        CONVOY_TRY(Skip(ctx, p, h.keyType, depth - 1));
        CONVOY_TRY(Skip(ctx, p, h.valueType, depth - 1));
      }
      return p.ReadMapEnd(ctx);
    }
    case TTypeID::SET: {
      CONVOY_ASSIGN_OR_RETURN(ListHeader h, p.ReadSetBegin(ctx));
      for (int64_t i = 0; i < h.size; ++i) CONVOY_TRY(Skip(ctx, p, h.elemType, depth - 1));
      return p.ReadSetEnd(ctx);
    }
    case TTypeID::LIST: {
      CONVOY_ASSIGN_OR_RETURN(ListHeader h, p.ReadListBegin(ctx));
      for (int64_t i = 0; i < h.size; ++i) CONVOY_TRY(Skip(ctx, p, h.elemType, depth - 1));
      return p.ReadListEnd(ctx);
    }
    default:
      break;
  }
  return convoy::Error::New("Unknown data type " + std::to_string(static_cast<int64_t>(type)));
}

}  // namespace idlcraft::meta
