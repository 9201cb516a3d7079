#include "lib/rpc/pkg/remote/codec/protobuf/protobuf_codec.h"

#include <sstream>

#include "lib/platform/format.h"
#include "lib/rpc/pkg/protocol/bthrift/binary.h"
#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"
#include "lib/rpc/pkg/remote/codec/protobuf/error_proto.h"
#include "lib/rpc/pkg/remote/codec/protobuf/rapidbuf.h"
#include "lib/rpc/pkg/remote/codec/util.h"
#include "lib/rpc/pkg/remote/payload_codec_registry.h"
#include "lib/rpc/pkg/remote/trans_error.h"

namespace brisk::codec::protobuf {

using remote::Data;
using remote::MessageType;

namespace {

constexpr uint32_t kProtobufVersion = 0x90010000u;

// The record to write: the message's data, or for an exception the pbError
// made from its error (which offers only whole-message marshalling).
convoy::Error getValidData(std::string_view method, remote::Message& msg, Data& data) {
  CONVOY_TRY(NewDataIfNeeded(method, msg));
  data = msg.GetData();
  if (msg.MessageType() != MessageType::Exception) return {};
  if (!data.isError()) return convoy::Error::New("exception relay need error type data");
  const convoy::Error& err = data.error();
  int32_t type = remote::IsTransError(err) ? remote::TransErrorTypeID(err) : remote::kInternalError;
  data = Data::Of(NewPbError(type, err.Text()));
  return {};
}

convoy::Error wrapErr(const convoy::Error& cause, std::string text) {
  return perrors::NewProtocolErrorWithErrMsg(cause, std::move(text));
}

}  // namespace

std::shared_ptr<ProtobufCodec> NewProtobufCodec() { return std::make_shared<ProtobufCodec>(); }
std::shared_ptr<GRPCCodec> NewGRPCCodec() { return std::make_shared<GRPCCodec>(); }

std::shared_ptr<Compressor> GetCompressor(const std::string&) { return nullptr; }

convoy::Error ProtobufCodec::Marshal(const convoy::Context&, remote::Message& msg, remote::ByteBuffer& out) {
  auto ri = msg.RPCInfo();
  auto inv = ri ? ri->Invocation() : nullptr;
  std::string method = inv ? inv->MethodName() : std::string();
  if (method.empty()) return convoy::Error::New("empty methodName in protobuf Marshal");
  Data data;
  CONVOY_TRY(getValidData(method, msg, data));
  if (auto e = WriteUint32(kProtobufVersion + uint32_t(msg.MessageType()), out))
    return perrors::NewProtocolErrorWithMsg(convoy::Sprintf("protobuf marshal, write meta info failed: %s", e.Text()));
  if (auto r = WriteString(method, out); !r)
    return perrors::NewProtocolErrorWithMsg(
        convoy::Sprintf("protobuf marshal, write method name failed: %s", r.error().Text()));
  if (auto e = WriteUint32(uint32_t(inv->SeqID()), out))
    return perrors::NewProtocolErrorWithMsg(convoy::Sprintf("protobuf marshal, write seqID failed: %s", e.Text()));
  const auto& ops = data.ops();
  if (!ops.pbMarshal)
    return remote::NewTransErrorWithMsg(remote::kInvalidProtocol,
                                        "encode failed, codec msg type not match with protobufCodec");
  if (ops.pbSize && ops.pbFastWrite) {
    int size = ops.pbSize(data.raw());
    auto buf = out.Malloc(size);
    if (!buf)
      return wrapErr(buf.error(), convoy::Sprintf("protobuf malloc size %d failed: %s", size, buf.error().Text()));
    ops.pbFastWrite(data.raw(), *buf);
    return {};
  }
  auto bytes = ops.pbMarshal(data.raw(), {});
  if (!bytes) return wrapErr(bytes.error(), convoy::Sprintf("protobuf marshal message failed: %s", bytes.error().Text()));
  if (auto [n, e] = out.WriteBinary(*bytes); e)
    return perrors::NewProtocolErrorWithMsg(
        convoy::Sprintf("protobuf marshal, write message buffer failed: %s", e.Text()));
  return {};
}

convoy::Error ProtobufCodec::Unmarshal(const convoy::Context&, remote::Message& msg, remote::ByteBuffer& in) {
  int64_t total = msg.PayloadLen();
  CONVOY_ASSIGN_OR_RETURN(uint32_t word, ReadUint32(in));
  if ((word & 0xFFFF0000u) != kProtobufVersion)
    return perrors::NewProtocolErrorWithType(perrors::BadVersion, "Bad version in protobuf Unmarshal");
  uint32_t type = word & 0xFFFF;
  CONVOY_TRY(UpdateMsgType(type, msg));
  bool exception = type == uint32_t(MessageType::Exception);
  // The name cannot be longer than what the frame holds after the version.
  auto name = ReadString(in, total > 8 ? total - 8 : kDefaultMaxFrameSize);
  if (!name) return wrapErr(name.error(), convoy::Sprintf("protobuf unmarshal, read method name failed: %s", name.error().Text()));
  if (auto e = SetOrCheckMethodName(name->value, msg); e && !exception) return e;
  auto seq = ReadUint32(in);
  if (!seq) return wrapErr(seq.error(), convoy::Sprintf("protobuf unmarshal, read seqID failed: %s", seq.error().Text()));
  if (auto e = SetOrCheckSeqID(int32_t(*seq), msg); e && !exception) return e;
  int64_t bodyLen = total - int64_t(name->n) - 8;
  if (bodyLen < 0)
    return perrors::NewProtocolErrorWithType(
        perrors::InvalidData,
        convoy::Sprintf("invalid data: protobuf payload length(%d) shorter than its envelope(%d)", total, name->n + 8));
  auto body = in.Next(int(bodyLen));
  if (!body)
    return wrapErr(body.error(), convoy::Sprintf("protobuf unmarshal, read message buffer failed: %s", body.error().Text()));
  if (exception) {
    pbError pe;
    if (auto e = pe.Unmarshal(*body))
      return perrors::NewProtocolErrorWithMsg(convoy::Sprintf("protobuf unmarshal Exception failed: %s", e.Text()));
    return remote::NewTransErrorWithMsg(pe.TypeID(), pe.Error());
  }
  CONVOY_TRY(NewDataIfNeeded(name->value, msg));
  Data data = msg.GetData();
  const auto& ops = data.ops();
  if (ops.pbFastRead && !body->empty()) {
    auto r = ReadMessage(*body, -1, data);
    if (!r) return remote::NewTransErrorWithMsg(remote::kProtocolError, r.error().Text());
    return {};
  }
  if (ops.pbUnmarshal) {
    if (auto e = ops.pbUnmarshal(data.raw(), *body)) return remote::NewTransErrorWithMsg(remote::kProtocolError, e.Text());
    return {};
  }
  return remote::NewTransErrorWithMsg(remote::kInvalidProtocol,
                                      "decode failed, codec msg type not match with protobufCodec");
}

convoy::Error GRPCCodec::Encode(const convoy::Context& ctx, remote::Message& msg, remote::ByteBuffer& out) {
  auto* fw = dynamic_cast<remote::FrameWrite*>(&out);
  if (fw == nullptr) return convoy::Error::New("output buffer must implement FrameWrite");
  const Data& data = msg.GetData();
  const auto& ops = data.ops();
  std::vector<uint8_t> body;
  if (ops.pbSize && ops.pbFastWrite) {
    body.resize(size_t(ops.pbSize(data.raw())));
    ops.pbFastWrite(data.raw(), body);
  } else if (ops.pbMarshalerSize && ops.pbMarshalTo) {
    body.resize(size_t(ops.pbMarshalerSize(data.raw())));
    auto r = ops.pbMarshalTo(data.raw(), body);
    if (!r) return r.error();
  } else if (ops.pbRuntimeMarshal) {
    auto r = ops.pbRuntimeMarshal(data.raw());
    if (!r) return r.error();
    body = std::move(*r);
  } else if (ops.pbMarshal) {
    auto r = ops.pbMarshal(data.raw(), {});
    if (!r) return r.error();
    body = std::move(*r);
  }
  uint8_t flag = 0;
  std::string name = remote::GetSendCompressor(ctx);
  if (!name.empty()) {
    auto c = GetCompressor(name);
    if (!c) return convoy::Error::New("no compressor registered for: " + name);
    std::ostringstream sink;
    {
      auto w = c->Compress(sink);
      if (!w) return w.error();
      (*w)->write(reinterpret_cast<const char*>(body.data()), std::streamsize(body.size()));
      (*w)->flush();
    }
    std::string s = sink.str();
    body.assign(s.begin(), s.end());
    flag = 1;
  }
  uint8_t prefix[5] = {flag};
  bthrift::detail::put32(prefix + 1, uint32_t(body.size()));
  CONVOY_TRY(fw->WriteHeader(prefix));
  return fw->WriteData(body);
}

convoy::Error GRPCCodec::Decode(const convoy::Context& ctx, remote::Message& msg, remote::ByteBuffer& in) {
  auto head = in.Next(5);
  if (!head) return head.error();
  uint8_t flag = (*head)[0];
  uint32_t length = Bytes2Uint32NoCheck(head->subspan(1));
  if (int64_t(length) > kDefaultMaxFrameSize)
    return perrors::NewProtocolErrorWithType(
        perrors::InvalidData,
        convoy::Sprintf("invalid data: payload size(%d) larger than the limit(%d)", length, kDefaultMaxFrameSize));
  auto got = in.Next(int(length));
  if (!got) return got.error();
  std::vector<uint8_t> decompressed;
  std::span<const uint8_t> body = *got;
  if (flag == 1) {
    std::string name = remote::GetRecvCompressor(ctx);
    auto c = GetCompressor(name);
    if (!c) return convoy::Error::New(convoy::Sprintf("no compressor registered found for:%v", name));
    std::istringstream src(std::string(body.begin(), body.end()));
    auto r = c->Decompress(src);
    if (!r) return r.error();
    std::string all((std::istreambuf_iterator<char>(**r)), std::istreambuf_iterator<char>());
    decompressed.assign(all.begin(), all.end());
    body = decompressed;
  }
  msg.SetPayloadLen(int64_t(body.size()));
  const Data& data = msg.GetData();
  const auto& ops = data.ops();
  if (ops.pbFastRead && !body.empty()) {
    auto r = ReadMessage(body, -1, data);
    return r ? convoy::Error() : r.error();
  }
  if (ops.pbRuntimeUnmarshal) return ops.pbRuntimeUnmarshal(data.raw(), body);
  if (ops.pbUnmarshal) return ops.pbUnmarshal(data.raw(), body);
  return {};
}

}  // namespace brisk::codec::protobuf
