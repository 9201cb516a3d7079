// The Thrift binary protocol over any transport, and the generic `Skip`.
//
//   idlcraft::meta::MemoryTransport mem;
//   idlcraft::meta::BinaryProtocol p(mem);           // borrows mem
//   p.WithStrictWrite();
//   CONVOY_TRY(p.WriteMessageBegin(ctx, "ping", TMessageType::CALL, 7));
#pragma once

#include <array>
#include <memory>

#include "lib/idlcraft/meta/protocol.h"
#include "lib/idlcraft/meta/transport.h"

namespace idlcraft::meta {

// "invalid data length": a negative length or size on the wire.
extern const convoy::Error ErrInvalidDataLength;
// "ReadMessageBegin: missing version" / "ReadMessageBegin: bad version".
extern const convoy::Error ErrMissingVersion;
extern const convoy::Error ErrBadVersion;
// "depth limit exceeded": Skip went deeper than its limit.
extern const convoy::Error ErrDepthLimitExceeded;

inline constexpr uint32_t kVersion1 = 0x80010000;
inline constexpr uint32_t kVersionMask = 0xFFFF0000;
// The nesting depth Skip allows, counting the skipped value itself as level 1.
inline constexpr int kDefaultSkipDepth = 64;

class BinaryProtocol final : public Protocol {
 public:
  // Borrows `t`, which must outlive the protocol; it is never closed here.
  explicit BinaryProtocol(Transport& t);

  BinaryProtocol& WithStrictRead() {
    strictRead_ = true;
    return *this;
  }
  BinaryProtocol& WithStrictWrite() {
    strictWrite_ = true;
    return *this;
  }

  convoy::Error Flush(const Ctx& ctx) override;
  convoy::Result<std::vector<uint8_t>> ReadBinary(const Ctx& ctx) override;
  convoy::Result<bool> ReadBool(const Ctx& ctx) override;
  convoy::Result<int8_t> ReadByte(const Ctx& ctx) override;
  convoy::Result<double> ReadDouble(const Ctx& ctx) override;
  convoy::Result<FieldHeader> ReadFieldBegin(const Ctx& ctx) override;
  convoy::Error ReadFieldEnd(const Ctx&) override { return {}; }
  convoy::Result<int16_t> ReadI16(const Ctx& ctx) override;
  convoy::Result<int32_t> ReadI32(const Ctx& ctx) override;
  convoy::Result<int64_t> ReadI64(const Ctx& ctx) override;
  convoy::Result<ListHeader> ReadListBegin(const Ctx& ctx) override;
  convoy::Error ReadListEnd(const Ctx&) override { return {}; }
  convoy::Result<MapHeader> ReadMapBegin(const Ctx& ctx) override;
  convoy::Error ReadMapEnd(const Ctx&) override { return {}; }
  convoy::Result<MessageHeader> ReadMessageBegin(const Ctx& ctx) override;
  convoy::Error ReadMessageEnd(const Ctx&) override { return {}; }
  convoy::Result<ListHeader> ReadSetBegin(const Ctx& ctx) override { return ReadListBegin(ctx); }
  convoy::Error ReadSetEnd(const Ctx&) override { return {}; }
  convoy::Result<std::string> ReadString(const Ctx& ctx) override;
  convoy::Result<std::string> ReadStructBegin(const Ctx&) override { return std::string(); }
  convoy::Error ReadStructEnd(const Ctx&) override { return {}; }
  convoy::Error Skip(const Ctx& ctx, TTypeID type) override;
  convoy::Error WriteBinary(const Ctx& ctx, std::span<const uint8_t> value) override;
  convoy::Error WriteBool(const Ctx& ctx, bool value) override;
  convoy::Error WriteByte(const Ctx& ctx, int8_t value) override;
  convoy::Error WriteDouble(const Ctx& ctx, double value) override;
  convoy::Error WriteFieldBegin(const Ctx& ctx, std::string_view name, TTypeID type, int16_t id) override;
  convoy::Error WriteFieldEnd(const Ctx&) override { return {}; }
  convoy::Error WriteFieldStop(const Ctx& ctx) override;
  convoy::Error WriteI16(const Ctx& ctx, int16_t value) override;
  convoy::Error WriteI32(const Ctx& ctx, int32_t value) override;
  convoy::Error WriteI64(const Ctx& ctx, int64_t value) override;
  convoy::Error WriteListBegin(const Ctx& ctx, TTypeID elemType, int64_t size) override;
  convoy::Error WriteListEnd(const Ctx&) override { return {}; }
  convoy::Error WriteMapBegin(const Ctx& ctx, TTypeID keyType, TTypeID valueType, int64_t size) override;
  convoy::Error WriteMapEnd(const Ctx&) override { return {}; }
  convoy::Error WriteMessageBegin(const Ctx& ctx, std::string_view name, TMessageType type, int32_t seqid) override;
  convoy::Error WriteMessageEnd(const Ctx&) override { return {}; }
  convoy::Error WriteSetBegin(const Ctx& ctx, TTypeID elemType, int64_t size) override {
    return WriteListBegin(ctx, elemType, size);
  }
  convoy::Error WriteSetEnd(const Ctx&) override { return {}; }
  convoy::Error WriteString(const Ctx& ctx, std::string_view value) override;
  convoy::Error WriteStructBegin(const Ctx&, std::string_view) override { return {}; }
  convoy::Error WriteStructEnd(const Ctx&) override { return {}; }

  int64_t RemainingBytes() const override;

 private:
  convoy::Result<TTypeID> readTypeID();
  convoy::Result<int64_t> readLength();
  convoy::Result<std::string> readStringWithSize(int64_t size);
  convoy::Error writeFixed(size_t n);

  std::shared_ptr<RichTransport> transport_;
  MemoryTransport* memory_ = nullptr;  // set when the transport is in memory: its length bounds reservations
  std::array<uint8_t, 64> buffer_{};
  bool strictWrite_ = false;
  bool strictRead_ = false;
};

// Skips one value of `type` using only read operations of `p`; fails with
// ErrDepthLimitExceeded when `depth` runs out and with "Unknown data type %d"
// for identifiers it does not handle.
convoy::Error Skip(const convoy::Context& ctx, Protocol& p, TTypeID type, int depth);

}  // namespace idlcraft::meta
