// An in-memory binary protocol: writes append to an owned byte vector, reads
// consume a copy of the given bytes. Read failures carry the same texts as
// the binary primitives, so the plain and the fast codec fail alike. A write
// limit makes writes fail once the output would grow past it, for testing
// how writers report a failing peer.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "lib/rpc/pkg/protocol/bthrift/binary.h"
#include "lib/rpc/pkg/protocol/bthrift/tprotocol.h"

namespace brisk::bthrift {

class MemoryProtocol final : public TProtocol {
 public:
  MemoryProtocol() = default;
  explicit MemoryProtocol(std::vector<uint8_t> input) : buf_(std::move(input)) {}
  MemoryProtocol(const uint8_t* data, size_t size) : buf_(data, data + size) {}

  // Everything written (and not yet read).
  const std::vector<uint8_t>& Bytes() const { return buf_; }
  // Bytes read so far.
  size_t ReadOffset() const { return pos_; }
  // Writes fail with a transport error once the buffer would exceed `limit` bytes.
  void SetWriteLimit(size_t limit) { limit_ = limit; }

  convoy::Error WriteMessageBegin(std::string_view name, int32_t type, int32_t seq) override;
  convoy::Error WriteMessageEnd() override { return {}; }
  convoy::Error WriteStructBegin(std::string_view) override { return {}; }
  convoy::Error WriteStructEnd() override { return {}; }
  convoy::Error WriteFieldBegin(std::string_view name, TType type, int16_t id) override;
  convoy::Error WriteFieldEnd() override { return {}; }
  convoy::Error WriteFieldStop() override;
  convoy::Error WriteMapBegin(TType key, TType value, int32_t size) override;
  convoy::Error WriteMapEnd() override { return {}; }
  convoy::Error WriteListBegin(TType elem, int32_t size) override;
  convoy::Error WriteListEnd() override { return {}; }
  convoy::Error WriteSetBegin(TType elem, int32_t size) override { return WriteListBegin(elem, size); }
  convoy::Error WriteSetEnd() override { return {}; }
  convoy::Error WriteBool(bool v) override;
  convoy::Error WriteByte(int8_t v) override;
  convoy::Error WriteI16(int16_t v) override;
  convoy::Error WriteI32(int32_t v) override;
  convoy::Error WriteI64(int64_t v) override;
  convoy::Error WriteDouble(double v) override;
  convoy::Error WriteString(std::string_view v) override;
  convoy::Error WriteBinary(std::string_view v) override { return WriteString(v); }

  convoy::Error ReadMessageBegin(std::string& name, int32_t& type, int32_t& seq) override;
  convoy::Error ReadMessageEnd() override { return {}; }
  convoy::Error ReadStructBegin(std::string& name) override {
    name.clear();
    return {};
  }
  convoy::Error ReadStructEnd() override { return {}; }
  convoy::Error ReadFieldBegin(std::string& name, TType& type, int16_t& id) override;
  convoy::Error ReadFieldEnd() override { return {}; }
  convoy::Error ReadMapBegin(TType& key, TType& value, int32_t& size) override;
  convoy::Error ReadMapEnd() override { return {}; }
  convoy::Error ReadListBegin(TType& elem, int32_t& size) override;
  convoy::Error ReadListEnd() override { return {}; }
  convoy::Error ReadSetBegin(TType& elem, int32_t& size) override { return ReadListBegin(elem, size); }
  convoy::Error ReadSetEnd() override { return {}; }
  convoy::Error ReadBool(bool& v) override;
  convoy::Error ReadByte(int8_t& v) override;
  convoy::Error ReadI16(int16_t& v) override;
  convoy::Error ReadI32(int32_t& v) override;
  convoy::Error ReadI64(int64_t& v) override;
  convoy::Error ReadDouble(double& v) override;
  convoy::Error ReadString(std::string& v) override;
  convoy::Error ReadBinary(std::string& v) override;
  convoy::Error Skip(TType type) override;
  int64_t RemainingBytes() const override { return int64_t(buf_.size() - pos_); }

 private:
  // Room for `n` more bytes at the end, or the write-limit error.
  convoy::Error grow(size_t n, uint8_t** out);
  RBuf rest() const { return RBuf(buf_.data() + pos_, buf_.size() - pos_); }

  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  size_t limit_ = std::numeric_limits<size_t>::max();
};

// The reads every message decode makes, inline so that a reader over this
// final class compiles them into its loop.
inline convoy::Error MemoryProtocol::ReadFieldBegin(std::string& name, TType& type, int16_t& id) {
  name.clear();
  auto h = Binary.ReadFieldBegin(rest());
  pos_ += size_t(h.n);
  type = h.type;
  id = h.err ? 0 : h.id;
  return h.err;
}

inline convoy::Error MemoryProtocol::ReadI32(int32_t& v) {
  auto r = Binary.ReadI32(rest());
  pos_ += size_t(r.n);
  v = r.value;
  return r.err;
}

inline convoy::Error MemoryProtocol::ReadI64(int64_t& v) {
  auto r = Binary.ReadI64(rest());
  pos_ += size_t(r.n);
  v = r.value;
  return r.err;
}

inline convoy::Error MemoryProtocol::ReadString(std::string& v) {
  convoy::Error err;
  pos_ += size_t(Binary.ReadStringInto(rest(), v, err));
  return err;
}

}  // namespace brisk::bthrift
