// The Thrift payload codec: one Thrift binary message (header and body) per
// Message, written through the record's generated fast writer into one
// reserved span or value by value through its plain writer, and read back
// through the fast reader when the payload length is known, else value by
// value. Error replies travel as application exceptions (message type 3).
//
//   PutPayloadCode(serviceinfo::PayloadCodec::Thrift, NewThriftCodec());
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "lib/rpc/pkg/remote/payload_data.h"
#include "lib/rpc/pkg/remote/trans_handler.h"

namespace brisk::codec::thrift {

// CodecType bits.
inline constexpr int kFastWrite = 1;
inline constexpr int kFastRead = 2;
inline constexpr int kSparrowWrite = 4;
inline constexpr int kSparrowRead = 8;

// The tag-compiled codec's operations, registered by that codec when it is
// built in; while none is registered its paths are never taken.
class SparrowCodec {
 public:
  virtual ~SparrowCodec() = default;
  virtual int EncodedSize(const remote::Data& v) = 0;
  virtual convoy::Result<int> EncodeObject(std::span<uint8_t> buf, const remote::Data& v) = 0;
  virtual convoy::Result<int> DecodeObject(std::span<const uint8_t> buf, const remote::Data& v) = 0;
};
void RegisterSparrowCodec(std::shared_ptr<SparrowCodec> c);

class ThriftCodec final : public remote::PayloadCodec {
 public:
  explicit ThriftCodec(int codecType) : CodecType(codecType) {}
  convoy::Error Marshal(const convoy::Context& ctx, remote::Message& msg, remote::ByteBuffer& out) override;
  convoy::Error Unmarshal(const convoy::Context& ctx, remote::Message& msg, remote::ByteBuffer& in) override;
  std::string Name() const override { return "thrift"; }

  const int CodecType;
};

// The codec the system registers: fast write and fast read.
std::shared_ptr<ThriftCodec> NewThriftCodec();
// A codec with the given CodecType bits (0: protocol path only).
std::shared_ptr<ThriftCodec> NewThriftCodecWithConfig(int codecType);

// The application exception of an error reply.
struct ApplicationException {
  int32_t type = 0;
  std::string message;
  // Its text: the message, or the default text of its type.
  std::string Text() const;
  convoy::Error Write(bthrift::TProtocol& p) const;
  convoy::Error Read(bthrift::TProtocol& p);
};

}  // namespace brisk::codec::thrift
