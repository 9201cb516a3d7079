// The operations of a Thrift protocol (`Protocol`) and of a record that reads
// and writes itself through one (`Struct`).
//
//   idlcraft::meta::MemoryTransport mem;
//   idlcraft::meta::BinaryProtocol proto(mem);
//   CONVOY_TRY(proto.WriteI32(ctx, 42));
//   CONVOY_ASSIGN_OR_RETURN(int32_t v, proto.ReadI32(ctx));
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/idlcraft/meta/types.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace idlcraft::meta {

struct MessageHeader {
  std::string name;
  TMessageType type = TMessageType::INVALID_MESSAGE_TYPE;
  int32_t seqid = 0;
};

struct FieldHeader {
  std::string name;
  TTypeID type = TTypeID::STOP;
  int16_t id = 0;
};

struct MapHeader {
  TTypeID keyType = TTypeID::STOP;
  TTypeID valueType = TTypeID::STOP;
  int64_t size = 0;
};

// Header of a list or a set.
struct ListHeader {
  TTypeID elemType = TTypeID::STOP;
  int64_t size = 0;
};

class Protocol {
 public:
  virtual ~Protocol() = default;
  using Ctx = convoy::Context;

  virtual convoy::Error Flush(const Ctx& ctx) = 0;
  virtual convoy::Result<std::vector<uint8_t>> ReadBinary(const Ctx& ctx) = 0;
  virtual convoy::Result<bool> ReadBool(const Ctx& ctx) = 0;
  virtual convoy::Result<int8_t> ReadByte(const Ctx& ctx) = 0;
  virtual convoy::Result<double> ReadDouble(const Ctx& ctx) = 0;
  virtual convoy::Result<FieldHeader> ReadFieldBegin(const Ctx& ctx) = 0;
  virtual convoy::Error ReadFieldEnd(const Ctx& ctx) = 0;
  virtual convoy::Result<int16_t> ReadI16(const Ctx& ctx) = 0;
  virtual convoy::Result<int32_t> ReadI32(const Ctx& ctx) = 0;
  virtual convoy::Result<int64_t> ReadI64(const Ctx& ctx) = 0;
  virtual convoy::Result<ListHeader> ReadListBegin(const Ctx& ctx) = 0;
  virtual convoy::Error ReadListEnd(const Ctx& ctx) = 0;
  virtual convoy::Result<MapHeader> ReadMapBegin(const Ctx& ctx) = 0;
  virtual convoy::Error ReadMapEnd(const Ctx& ctx) = 0;
  virtual convoy::Result<MessageHeader> ReadMessageBegin(const Ctx& ctx) = 0;
  virtual convoy::Error ReadMessageEnd(const Ctx& ctx) = 0;
  virtual convoy::Result<ListHeader> ReadSetBegin(const Ctx& ctx) = 0;
  virtual convoy::Error ReadSetEnd(const Ctx& ctx) = 0;
  virtual convoy::Result<std::string> ReadString(const Ctx& ctx) = 0;
  virtual convoy::Result<std::string> ReadStructBegin(const Ctx& ctx) = 0;
  virtual convoy::Error ReadStructEnd(const Ctx& ctx) = 0;
  virtual convoy::Error Skip(const Ctx& ctx, TTypeID type) = 0;
  virtual convoy::Error WriteBinary(const Ctx& ctx, std::span<const uint8_t> value) = 0;
  virtual convoy::Error WriteBool(const Ctx& ctx, bool value) = 0;
  virtual convoy::Error WriteByte(const Ctx& ctx, int8_t value) = 0;
  virtual convoy::Error WriteDouble(const Ctx& ctx, double value) = 0;
  virtual convoy::Error WriteFieldBegin(const Ctx& ctx, std::string_view name, TTypeID type, int16_t id) = 0;
  virtual convoy::Error WriteFieldEnd(const Ctx& ctx) = 0;
  virtual convoy::Error WriteFieldStop(const Ctx& ctx) = 0;
  virtual convoy::Error WriteI16(const Ctx& ctx, int16_t value) = 0;
  virtual convoy::Error WriteI32(const Ctx& ctx, int32_t value) = 0;
  virtual convoy::Error WriteI64(const Ctx& ctx, int64_t value) = 0;
  virtual convoy::Error WriteListBegin(const Ctx& ctx, TTypeID elemType, int64_t size) = 0;
  virtual convoy::Error WriteListEnd(const Ctx& ctx) = 0;
  virtual convoy::Error WriteMapBegin(const Ctx& ctx, TTypeID keyType, TTypeID valueType, int64_t size) = 0;
  virtual convoy::Error WriteMapEnd(const Ctx& ctx) = 0;
  virtual convoy::Error WriteMessageBegin(const Ctx& ctx, std::string_view name, TMessageType type, int32_t seqid) = 0;
  virtual convoy::Error WriteMessageEnd(const Ctx& ctx) = 0;
  virtual convoy::Error WriteSetBegin(const Ctx& ctx, TTypeID elemType, int64_t size) = 0;
  virtual convoy::Error WriteSetEnd(const Ctx& ctx) = 0;
  virtual convoy::Error WriteString(const Ctx& ctx, std::string_view value) = 0;
  virtual convoy::Error WriteStructBegin(const Ctx& ctx, std::string_view name) = 0;
  virtual convoy::Error WriteStructEnd(const Ctx& ctx) = 0;

  // Bytes the protocol can still deliver, when it knows (an in-memory source);
  // -1 when unknown. Readers bound what they reserve for a declared count by it.
  virtual int64_t RemainingBytes() const { return -1; }
};

// A record that reads and writes itself. `Write` does not flush.
class Struct {
 public:
  virtual ~Struct() = default;
  virtual convoy::Error Read(const convoy::Context& ctx, Protocol& p) = 0;
  virtual convoy::Error Write(const convoy::Context& ctx, Protocol& p) = 0;
};

}  // namespace idlcraft::meta
