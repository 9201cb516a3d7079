#include "lib/rpc/pkg/remote/codec/default_codec.h"

#include <atomic>

#include "lib/platform/format.h"
#include "lib/rpc/pkg/protocol/bthrift/binary.h"
#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"
#include "lib/rpc/pkg/remote/codec/plv_header.h"
#include "lib/rpc/pkg/remote/payload_codec_registry.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"

namespace brisk::codec {

namespace {

using serviceinfo::PayloadCodec;
using serviceinfo::Protocol;

constexpr uint32_t kProtobufBriskMagic = 0x90010000u;

bool hasBit(Protocol p, Protocol bit) { return (uint32_t(p) & uint32_t(bit)) != 0; }

convoy::Error checkSize(int64_t max, int64_t n) {
  if (max > 0 && n > 0 && n > max)
    return perrors::NewProtocolErrorWithType(
        perrors::InvalidData, convoy::Sprintf("invalid data: payload size(%d) larger than the limit(%d)", n, max));
  return {};
}

// On a client, a reply is taken only while the call is live and by only one
// of its attempts.
convoy::Error checkRPCState(const convoy::Context& ctx, const remote::Message& msg) {
  if (msg.GetRPCRole() == remote::RPCRole::Server) return {};
  if (ctx.Done()) return rpcerrors::ErrRpcCallFinished;
  if (const std::any* v = ctx.Value(kRespOpKey)) {
    if (const auto* cell = std::any_cast<std::shared_ptr<std::atomic<int32_t>>>(v); cell && *cell) {
      int32_t want = 0;
      if (!(*cell)->compare_exchange_strong(want, 1)) return rpcerrors::ErrRpcCallFinished;
    }
  }
  return {};
}

// Runs at every way out of Encode or DecodePayload.
template <typename F>
struct OnExit {
  F f;
  ~OnExit() { f(); }
};
template <typename F>
OnExit(F) -> OnExit<F>;

}  // namespace

std::shared_ptr<DefaultCodec> NewDefaultCodec() { return std::make_shared<DefaultCodec>(kDefaultMaxFrameSize); }
std::shared_ptr<DefaultCodec> NewDefaultCodecWithSizeLimit(int64_t maxSize) {
  return std::make_shared<DefaultCodec>(maxSize);
}

bool IsPlvHeader(std::span<const uint8_t> b) { return (Bytes2Uint32NoCheck(b.subspan(4)) & kMagicMask) == kPlvHeaderMagic; }
bool isMeshHeader(std::span<const uint8_t> b) { return (Bytes2Uint32NoCheck(b) & kMagicMask) == kMeshHeaderMagic; }
bool isThriftBinary(std::span<const uint8_t> b) { return (Bytes2Uint32NoCheck(b) & kMagicMask) == bthrift::kVersion1; }
bool isThriftFramedBinary(std::span<const uint8_t> b) {
  return (Bytes2Uint32NoCheck(b.subspan(4)) & kMagicMask) == bthrift::kVersion1;
}
bool isProtobufBrisk(std::span<const uint8_t> b) {
  return (Bytes2Uint32NoCheck(b.subspan(4)) & kMagicMask) == kProtobufBriskMagic;
}

convoy::Error DefaultCodec::Encode(const convoy::Context& ctx, remote::Message& msg, remote::ByteBuffer& out) {
  OnExit recordSize{[&] {
    if (auto ri = msg.RPCInfo()) {
      if (auto st = rpcinfo::AsMutableRPCStats(ri->Stats())) st->SetSendSize(uint64_t(std::max(out.MallocLen(), 0)));
    }
  }};
  Protocol tp = msg.ProtocolInfo().TransProto;
  std::optional<remote::Reserved> totalLen, frameLen;
  int head = 0;
  if (hasBit(tp, Protocol::PlvHeader)) {
    CONVOY_ASSIGN_OR_RETURN(totalLen, EncodePlvHeader(ctx, msg, out));
    head = out.MallocLen();
  }
  if (hasBit(tp, Protocol::Framed)) {
    auto r = remote::Reserve(out, 4);
    if (!r) return r.error();
    frameLen = std::move(*r);
    head += 4;
  }
  CONVOY_ASSIGN_OR_RETURN(remote::PayloadCodec * pc, remote::GetPayloadCodec(msg));
  CONVOY_TRY(pc->Marshal(ctx, msg, out));
  int64_t size = 0;
  if (frameLen) {
    size = int64_t(out.MallocLen()) - head;
    frameLen->PutUint32(0, uint32_t(size));
  } else if (msg.ProtocolInfo().CodecType == PayloadCodec::Protobuf) {
    return perrors::NewProtocolErrorWithMsg("protobuf just support 'framed' trans proto");
  }
  if (totalLen) {
    size = int64_t(out.MallocLen()) - 4;
    totalLen->PutUint32(0, uint32_t(size));
  }
  return checkSize(maxSize_, size);
}

convoy::Error DefaultCodec::Decode(const convoy::Context& ctx, remote::Message& msg, remote::ByteBuffer& in) {
  CONVOY_TRY(DecodeMeta(ctx, msg, in));
  return DecodePayload(ctx, msg, in);
}

convoy::Error DefaultCodec::DecodeMeta(const convoy::Context& ctx, remote::Message& msg, remote::ByteBuffer& in) {
  auto first = in.Peek(8);
  if (!first)
    return perrors::NewProtocolErrorWithErrMsg(first.error(),
                                               convoy::Sprintf("default codec read failed: %s", first.error().Text()));
  CONVOY_TRY(checkRPCState(ctx, msg));
  std::span<const uint8_t> b = *first;
  bool plv = false;
  if (IsPlvHeader(b)) {
    CONVOY_TRY(DecodePlvHeader(ctx, msg, in, maxSize_));
    auto next = in.Peek(8);
    if (!next)
      return perrors::NewProtocolErrorWithErrMsg(
          next.error(), convoy::Sprintf("plvheader read payload first 8 byte failed: %s", next.error().Text()));
    b = *next;
    plv = true;
  } else if (isMeshHeader(b)) {
    msg.Tags()[kMeshHeaderKey] = true;
    CONVOY_TRY(DecodeMeshHeader(ctx, msg, in));
    auto next = in.Peek(8);
    if (!next)
      return perrors::NewProtocolErrorWithErrMsg(
          next.error(), convoy::Sprintf("meshHeader read payload first 8 byte failed: %s", next.error().Text()));
    b = *next;
  }
  Protocol tp;
  PayloadCodec ct;
  if (isThriftBinary(b)) {
    tp = plv ? Protocol::PlvHeader : Protocol::PurePayload;
    ct = PayloadCodec::Thrift;
  } else if (isThriftFramedBinary(b) || isProtobufBrisk(b)) {
    tp = plv ? Protocol::PlvHeaderFramed : Protocol::Framed;
    ct = isThriftFramedBinary(b) ? PayloadCodec::Thrift : PayloadCodec::Protobuf;
    uint32_t frame = Bytes2Uint32NoCheck(b);
    // The frame length is checked before a payload byte is awaited; a frame
    // too short for a message header is refused too.
    if (frame < 4)
      return perrors::NewProtocolErrorWithType(perrors::InvalidData,
                                               convoy::Sprintf("invalid data: frame length(%d) too short", frame));
    msg.SetPayloadLen(int64_t(frame));
    CONVOY_TRY(in.Skip(4));
  } else {
    return perrors::NewProtocolErrorWithMsg(convoy::Sprintf("invalid payload (first4Bytes=%#x, second4Bytes=%#x)",
                                                            Bytes2Uint32NoCheck(b), Bytes2Uint32NoCheck(b.subspan(4))));
  }
  CONVOY_TRY(checkSize(maxSize_, msg.PayloadLen()));
  msg.SetProtocolInfo(remote::NewProtocolInfo(tp, ct));
  if (auto ri = msg.RPCInfo()) {
    if (auto cfg = rpcinfo::AsMutableRPCConfig(ri->Config())) (void)cfg->SetTransportProtocol(tp);
  }
  return {};
}

convoy::Error DefaultCodec::DecodePayload(const convoy::Context& ctx, remote::Message& msg, remote::ByteBuffer& in) {
  OnExit recordSize{[&] {
    if (auto ri = msg.RPCInfo()) {
      if (auto st = rpcinfo::AsMutableRPCStats(ri->Stats())) st->SetRecvSize(uint64_t(std::max(in.ReadLen(), 0)));
    }
  }};
  int start = in.ReadLen();
  CONVOY_ASSIGN_OR_RETURN(remote::PayloadCodec * pc, remote::GetPayloadCodec(msg));
  CONVOY_TRY(pc->Unmarshal(ctx, msg, in));
  if (msg.PayloadLen() == 0) msg.SetPayloadLen(int64_t(in.ReadLen() - start));
  return {};
}

}  // namespace brisk::codec
