// Protobuf calls in two carriers: the protobuf payload codec (a framed
// envelope of message type, method name and sequence id around the body,
// exceptions as an ErrorProto), and the gRPC codec (a 5-byte prefix of
// compressed flag and length per stream message). Bodies are written and
// read through the fastest capability the record offers.
//
//   PutPayloadCode(serviceinfo::PayloadCodec::Protobuf, NewProtobufCodec());
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "lib/rpc/pkg/remote/trans_handler.h"

namespace brisk::codec::protobuf {

class ProtobufCodec final : public remote::PayloadCodec {
 public:
  convoy::Error Marshal(const convoy::Context& ctx, remote::Message& msg, remote::ByteBuffer& out) override;
  convoy::Error Unmarshal(const convoy::Context& ctx, remote::Message& msg, remote::ByteBuffer& in) override;
  std::string Name() const override { return "protobuf"; }
};

std::shared_ptr<ProtobufCodec> NewProtobufCodec();

class GRPCCodec final : public remote::Codec {
 public:
  // `out` must also be a remote::FrameWrite.
  convoy::Error Encode(const convoy::Context& ctx, remote::Message& msg, remote::ByteBuffer& out) override;
  convoy::Error Decode(const convoy::Context& ctx, remote::Message& msg, remote::ByteBuffer& in) override;
  std::string Name() const override { return "grpc"; }
};

std::shared_ptr<GRPCCodec> NewGRPCCodec();

// A named compression of gRPC message bodies.
class Compressor {
 public:
  virtual ~Compressor() = default;
  // A stream that compresses what is written into `w`; closing it ends the body.
  virtual convoy::Result<std::unique_ptr<std::ostream>> Compress(std::ostream& w) = 0;
  virtual convoy::Result<std::unique_ptr<std::istream>> Decompress(std::istream& r) = 0;
  virtual std::string Name() const = 0;
};

// The compressor registered under the name, or null. This system registers none.
std::shared_ptr<Compressor> GetCompressor(const std::string& name);

}  // namespace brisk::codec::protobuf
