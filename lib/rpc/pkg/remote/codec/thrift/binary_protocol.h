// The Thrift binary protocol over a ByteBuffer, value by value: what the
// payload codec hands to a record's plain `Write` and `Read`. It writes and
// reads the same bytes as the fast codec over spans. Records are pooled.
//
//   BinaryProtocol* p = NewBinaryProtocol(&buf, payloadLen);
//   CONVOY_TRY(p->WriteMessageBegin("Ping", 1, 7));
//   p->Recycle();
#pragma once

#include <cstdint>
#include <string>

#include "lib/rpc/pkg/protocol/bthrift/tprotocol.h"
#include "lib/rpc/pkg/remote/bytebuf.h"

namespace brisk::codec::thrift {

class BinaryProtocol final : public bthrift::TProtocol {
 public:
  convoy::Error WriteMessageBegin(std::string_view name, int32_t type, int32_t seq) override;
  convoy::Error WriteMessageEnd() override { return {}; }
  convoy::Error WriteStructBegin(std::string_view) override { return {}; }
  convoy::Error WriteStructEnd() override { return {}; }
  convoy::Error WriteFieldBegin(std::string_view name, bthrift::TType type, int16_t id) override;
  convoy::Error WriteFieldEnd() override { return {}; }
  convoy::Error WriteFieldStop() override { return WriteByte(bthrift::STOP); }
  convoy::Error WriteMapBegin(bthrift::TType key, bthrift::TType value, int32_t size) override;
  convoy::Error WriteMapEnd() override { return {}; }
  convoy::Error WriteListBegin(bthrift::TType elem, int32_t size) override;
  convoy::Error WriteListEnd() override { return {}; }
  convoy::Error WriteSetBegin(bthrift::TType elem, int32_t size) override { return WriteListBegin(elem, size); }
  convoy::Error WriteSetEnd() override { return {}; }
  convoy::Error WriteBool(bool v) override { return WriteByte(v ? 1 : 0); }
  convoy::Error WriteByte(int8_t v) override;
  convoy::Error WriteI16(int16_t v) override;
  convoy::Error WriteI32(int32_t v) override;
  convoy::Error WriteI64(int64_t v) override;
  convoy::Error WriteDouble(double v) override;
  convoy::Error WriteString(std::string_view v) override;
  convoy::Error WriteBinary(std::string_view v) override;

  convoy::Error ReadMessageBegin(std::string& name, int32_t& type, int32_t& seq) override;
  convoy::Error ReadMessageEnd() override { return {}; }
  convoy::Error ReadStructBegin(std::string& name) override {
    name.clear();
    return {};
  }
  convoy::Error ReadStructEnd() override { return {}; }
  convoy::Error ReadFieldBegin(std::string& name, bthrift::TType& type, int16_t& id) override;
  convoy::Error ReadFieldEnd() override { return {}; }
  convoy::Error ReadMapBegin(bthrift::TType& key, bthrift::TType& value, int32_t& size) override;
  convoy::Error ReadMapEnd() override { return {}; }
  convoy::Error ReadListBegin(bthrift::TType& elem, int32_t& size) override;
  convoy::Error ReadListEnd() override { return {}; }
  convoy::Error ReadSetBegin(bthrift::TType& elem, int32_t& size) override { return ReadListBegin(elem, size); }
  convoy::Error ReadSetEnd() override { return {}; }
  convoy::Error ReadBool(bool& v) override;
  convoy::Error ReadByte(int8_t& v) override;
  convoy::Error ReadI16(int16_t& v) override;
  convoy::Error ReadI32(int32_t& v) override;
  convoy::Error ReadI64(int64_t& v) override;
  convoy::Error ReadDouble(double& v) override;
  convoy::Error ReadString(std::string& v) override;
  convoy::Error ReadBinary(std::string& v) override;
  // Passes over one value, nested at most 64 levels.
  convoy::Error Skip(bthrift::TType type) override { return skip(type, bthrift::kDefaultSkipDepth); }
  int64_t RemainingBytes() const override;

  remote::ByteBuffer* ByteBuffer() const { return trans_; }
  // Takes the bytes read so far from the buffer; call before using the
  // buffer directly.
  convoy::Error Commit();
  // The buffer's Flush; a failure as a protocol error.
  convoy::Error Flush();
  // Clears the buffer and returns the record to the pool.
  void Recycle();

 private:
  friend BinaryProtocol* NewBinaryProtocol(remote::ByteBuffer*, int64_t, int64_t);
  convoy::Result<std::span<uint8_t>> take(int n);
  convoy::Error put(const void* p, int n);
  // A length read from the wire that must fit what may still follow.
  convoy::Error checkLength(int32_t n, const char* op);
  convoy::Error skip(bthrift::TType type, int depth);

  // Bytes that have arrived, looked at in place: reads parse from here and
  // Commit takes what they consumed, so a value costs no call into the buffer.
  std::span<uint8_t> win_;
  size_t winPos_ = 0;

  remote::ByteBuffer* trans_ = nullptr;
  int64_t end_ = -1;    // ReadLen at the end of the payload, -1 when unknown
  int64_t limit_ = 0;   // bound of a string or binary when the end is unknown
};

// A pooled protocol over the buffer. When `payloadLen` (above 0) is known,
// reads are bounded by what remains of the payload; otherwise strings and
// binaries are bounded by `limit`.
BinaryProtocol* NewBinaryProtocol(remote::ByteBuffer* trans, int64_t payloadLen = 0, int64_t limit = 0);

}  // namespace brisk::codec::thrift
