// The protocol reader/writer interface that the plain codec of every
// generated message (`Read`, `Write`) runs over, one value or header per
// call, every call returning an error (none on success).
//
//   MemoryProtocol p;                  // an in-memory binary protocol
//   CONVOY_TRY(msg.Write(p));          // p.Bytes() holds the encoding
//   MemoryProtocol in(p.Bytes());
//   CONVOY_TRY(other.Read(in));
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/platform/error.h"
#include "lib/rpc/pkg/protocol/bthrift/binary.h"

namespace brisk::bthrift {

class TProtocol {
 public:
  virtual ~TProtocol() = default;

  virtual convoy::Error WriteMessageBegin(std::string_view name, int32_t type, int32_t seq) = 0;
  virtual convoy::Error WriteMessageEnd() = 0;
  virtual convoy::Error WriteStructBegin(std::string_view name) = 0;
  virtual convoy::Error WriteStructEnd() = 0;
  virtual convoy::Error WriteFieldBegin(std::string_view name, TType type, int16_t id) = 0;
  virtual convoy::Error WriteFieldEnd() = 0;
  virtual convoy::Error WriteFieldStop() = 0;
  virtual convoy::Error WriteMapBegin(TType key, TType value, int32_t size) = 0;
  virtual convoy::Error WriteMapEnd() = 0;
  virtual convoy::Error WriteListBegin(TType elem, int32_t size) = 0;
  virtual convoy::Error WriteListEnd() = 0;
  virtual convoy::Error WriteSetBegin(TType elem, int32_t size) = 0;
  virtual convoy::Error WriteSetEnd() = 0;
  virtual convoy::Error WriteBool(bool v) = 0;
  virtual convoy::Error WriteByte(int8_t v) = 0;
  virtual convoy::Error WriteI16(int16_t v) = 0;
  virtual convoy::Error WriteI32(int32_t v) = 0;
  virtual convoy::Error WriteI64(int64_t v) = 0;
  virtual convoy::Error WriteDouble(double v) = 0;
  virtual convoy::Error WriteString(std::string_view v) = 0;
  virtual convoy::Error WriteBinary(std::string_view v) = 0;

  virtual convoy::Error ReadMessageBegin(std::string& name, int32_t& type, int32_t& seq) = 0;
  virtual convoy::Error ReadMessageEnd() = 0;
  virtual convoy::Error ReadStructBegin(std::string& name) = 0;
  virtual convoy::Error ReadStructEnd() = 0;
  // On failure the id is 0.
  virtual convoy::Error ReadFieldBegin(std::string& name, TType& type, int16_t& id) = 0;
  virtual convoy::Error ReadFieldEnd() = 0;
  virtual convoy::Error ReadMapBegin(TType& key, TType& value, int32_t& size) = 0;
  virtual convoy::Error ReadMapEnd() = 0;
  virtual convoy::Error ReadListBegin(TType& elem, int32_t& size) = 0;
  virtual convoy::Error ReadListEnd() = 0;
  virtual convoy::Error ReadSetBegin(TType& elem, int32_t& size) = 0;
  virtual convoy::Error ReadSetEnd() = 0;
  virtual convoy::Error ReadBool(bool& v) = 0;
  virtual convoy::Error ReadByte(int8_t& v) = 0;
  virtual convoy::Error ReadI16(int16_t& v) = 0;
  virtual convoy::Error ReadI32(int32_t& v) = 0;
  virtual convoy::Error ReadI64(int64_t& v) = 0;
  virtual convoy::Error ReadDouble(double& v) = 0;
  virtual convoy::Error ReadString(std::string& v) = 0;
  virtual convoy::Error ReadBinary(std::string& v) = 0;
  // Passes over one value of the type (nesting bounded as the binary Skip).
  virtual convoy::Error Skip(TType type) = 0;
  // The bytes that remain to be read, or -1 when unknown. Readers use it to
  // bound what a count read from the wire may reserve.
  virtual int64_t RemainingBytes() const { return -1; }
};

}  // namespace brisk::bthrift
