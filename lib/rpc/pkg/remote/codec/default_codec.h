// The framing codec of every Brisk client and server: writes a message as a
// bare payload, a 4-byte length frame, a PlvHeader, or a PlvHeader around a
// length frame, and tells an incoming message's framing from its first eight
// bytes, so a server answers any peer in the framing it was called with.
//
//   auto codec = NewDefaultCodec();
//   CONVOY_TRY(codec->Encode(ctx, *msg, *out));
//   CONVOY_TRY(codec->Decode(ctx, *reply, *in));
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "lib/rpc/pkg/remote/codec/util.h"
#include "lib/rpc/pkg/remote/trans_handler.h"

namespace brisk::codec {

// The call-context key of the retry cell that backup attempts of one call
// share (a std::shared_ptr<std::atomic<int32_t>>, 0 until an attempt begins
// to take its reply).
inline constexpr const char* kRespOpKey = "K_RESP_OP";

class DefaultCodec final : public remote::Codec, public remote::MetaDecoder {
 public:
  explicit DefaultCodec(int64_t maxSize) : maxSize_(maxSize) {}

  convoy::Error Encode(const convoy::Context& ctx, remote::Message& msg, remote::ByteBuffer& out) override;
  convoy::Error Decode(const convoy::Context& ctx, remote::Message& msg, remote::ByteBuffer& in) override;
  convoy::Error DecodeMeta(const convoy::Context& ctx, remote::Message& msg, remote::ByteBuffer& in) override;
  convoy::Error DecodePayload(const convoy::Context& ctx, remote::Message& msg, remote::ByteBuffer& in) override;
  std::string Name() const override { return "default"; }

  int64_t MaxSize() const { return maxSize_; }

 private:
  int64_t maxSize_;  // largest accepted frame or payload; 0: no limit
};

// The default codec, refusing frames over kDefaultMaxFrameSize.
std::shared_ptr<DefaultCodec> NewDefaultCodec();
// The default codec with another limit (0: none).
std::shared_ptr<DefaultCodec> NewDefaultCodecWithSizeLimit(int64_t maxSize);

// Whether the magic of each kind is at its place in the first 8 bytes.
bool IsPlvHeader(std::span<const uint8_t> first8);
bool isMeshHeader(std::span<const uint8_t> first8);
bool isThriftBinary(std::span<const uint8_t> first8);
bool isThriftFramedBinary(std::span<const uint8_t> first8);
bool isProtobufBrisk(std::span<const uint8_t> first8);

}  // namespace brisk::codec
