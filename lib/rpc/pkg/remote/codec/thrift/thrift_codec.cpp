#include "lib/rpc/pkg/remote/codec/thrift/thrift_codec.h"

#include <mutex>

#include "lib/platform/format.h"
#include "lib/rpc/pkg/protocol/bthrift/binary.h"
#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"
#include "lib/rpc/pkg/remote/codec/thrift/binary_protocol.h"
#include "lib/rpc/pkg/remote/codec/util.h"
#include "lib/rpc/pkg/remote/trans_error.h"
#include "lib/rpc/pkg/stats/event.h"

namespace brisk::codec::thrift {

namespace bt = bthrift;
using remote::Data;
using remote::MessageType;

namespace {

std::mutex gSparrowMu;
std::shared_ptr<SparrowCodec>& sparrowSlot() {
  static auto* s = new std::shared_ptr<SparrowCodec>();
  return *s;
}
std::shared_ptr<SparrowCodec> sparrow() {
  std::lock_guard lock(gSparrowMu);
  return sparrowSlot();
}

// The record qualifies for the tag-compiled codec: no fields, or a first
// field carrying its tag.
bool hyperAvailable(const Data& d) {
  if (!sparrow() || !d.ops().descriptor) return false;
  const auto* desc = d.ops().descriptor();
  return desc->fields.empty() || !desc->fields[0].sparrowTag.empty();
}

struct ExceptionData {
  const ApplicationException* exc = nullptr;
};

// The value to encode: the message's data, or for an exception message the
// application exception made from its error.
convoy::Error getValidData(std::string_view method, remote::Message& msg, Data& data,
                           std::optional<ApplicationException>& exc) {
  CONVOY_TRY(NewDataIfNeeded(method, msg));
  data = msg.GetData();
  if (msg.MessageType() != MessageType::Exception) return {};
  if (!data.isError()) return convoy::Error::New("exception relay need error type data");
  const convoy::Error& err = data.error();
  if (const auto* t = remote::AsTransError(err))
    exc = ApplicationException{t->typeID, err.Text()};
  else
    exc = ApplicationException{remote::kInternalError, err.Text()};
  return {};
}

void recordEvent(remote::Message& msg, const convoy::Context& ctx, const stats::Event& e, const convoy::Error& err) {
  auto ri = msg.RPCInfo();
  if (!ri || !ri->Stats()) return;
  if (err)
    ri->Stats()->Record(ctx, e, stats::Status::Error, err.Text());
  else
    ri->Stats()->Record(ctx, e, stats::Status::Info, "");
}

}  // namespace

void RegisterSparrowCodec(std::shared_ptr<SparrowCodec> c) {
  std::lock_guard lock(gSparrowMu);
  sparrowSlot() = std::move(c);
}

std::shared_ptr<ThriftCodec> NewThriftCodec() { return std::make_shared<ThriftCodec>(kFastWrite | kFastRead); }
std::shared_ptr<ThriftCodec> NewThriftCodecWithConfig(int codecType) {
  return std::make_shared<ThriftCodec>(codecType);
}

std::string ApplicationException::Text() const {
  if (!message.empty()) return message;
  return std::string(remote::DefaultTransErrorText(type));
}

convoy::Error ApplicationException::Write(bt::TProtocol& p) const {
  CONVOY_TRY(p.WriteStructBegin("TApplicationException"));
  if (!message.empty()) {
    CONVOY_TRY(p.WriteFieldBegin("message", bt::STRING, 1));
    CONVOY_TRY(p.WriteString(message));
    CONVOY_TRY(p.WriteFieldEnd());
  }
  CONVOY_TRY(p.WriteFieldBegin("type", bt::I32, 2));
  CONVOY_TRY(p.WriteI32(type));
  CONVOY_TRY(p.WriteFieldEnd());
  CONVOY_TRY(p.WriteFieldStop());
  return p.WriteStructEnd();
}

convoy::Error ApplicationException::Read(bt::TProtocol& p) {
  std::string name;
  CONVOY_TRY(p.ReadStructBegin(name));
  for (;;) {
    bt::TType t;
    int16_t id;
    CONVOY_TRY(p.ReadFieldBegin(name, t, id));
    if (t == bt::STOP) break;
    if (id == 1 && t == bt::STRING) {
      CONVOY_TRY(p.ReadString(message));
    } else if (id == 2 && t == bt::I32) {
      CONVOY_TRY(p.ReadI32(type));
    } else {
      CONVOY_TRY(p.Skip(t));
    }
    CONVOY_TRY(p.ReadFieldEnd());
  }
  return p.ReadStructEnd();
}

convoy::Error ThriftCodec::Marshal(const convoy::Context& ctx, remote::Message& msg, remote::ByteBuffer& out) {
  auto ri = msg.RPCInfo();
  auto inv = ri ? ri->Invocation() : nullptr;
  std::string method = inv ? inv->MethodName() : std::string();
  if (method.empty()) return convoy::Error::New("empty methodName in thrift Marshal");
  Data data;
  std::optional<ApplicationException> exc;
  CONVOY_TRY(getValidData(method, msg, data, exc));
  auto type = int32_t(msg.MessageType());
  int32_t seq = inv->SeqID();
  int headLen = bt::BinaryProtocol::MessageBeginLength(method, type, seq);

  if ((CodecType & kSparrowWrite) && !exc && hyperAvailable(data)) {
    auto sp = sparrow();
    int size = headLen + sp->EncodedSize(data) + bt::BinaryProtocol::MessageEndLength();
    auto buf = out.Malloc(size);
    if (!buf)
      return perrors::NewProtocolErrorWithMsg(convoy::Sprintf("thrift marshal, Malloc failed: %s", buf.error().Text()));
    int n = bt::Binary.WriteMessageBegin(*buf, method, type, seq);
    auto r = sp->EncodeObject(buf->subspan(size_t(n)), data);
    if (!r) return perrors::NewProtocolErrorWithMsg(convoy::Sprintf("thrift marshal, Encode failed: %s", r.error().Text()));
    return {};
  }

  const auto& ops = data.ops();
  if ((CodecType & kFastWrite) && !exc && ops.bLength) {
    int size = headLen + ops.bLength(data.raw()) + bt::BinaryProtocol::MessageEndLength();
    auto buf = out.Malloc(size);
    if (!buf)
      return perrors::NewProtocolErrorWithMsg(convoy::Sprintf("thrift marshal, Malloc failed: %s", buf.error().Text()));
    int n = bt::Binary.WriteMessageBegin(*buf, method, type, seq);
    ops.fastWriteNocopy(data.raw(), buf->subspan(size_t(n)), nullptr);
    return {};
  }

  BinaryProtocol* p = NewBinaryProtocol(&out);
  if (auto e = p->WriteMessageBegin(method, type, seq)) {
    p->Recycle();
    return perrors::NewProtocolErrorWithMsg(convoy::Sprintf("thrift marshal, WriteMessageBegin failed: %s", e.Text()));
  }
  convoy::Error werr;
  if (exc)
    werr = exc->Write(*p);
  else if (ops.write)
    werr = ops.write(data.raw(), *p);
  else if (ops.writeWithContext)
    werr = ops.writeWithContext(data.raw(), ctx, *p);
  else {
    p->Recycle();
    return remote::NewTransErrorWithMsg(remote::kInvalidProtocol,
                                        "encode failed, codec msg type not match with thriftCodec");
  }
  if (werr) {
    p->Recycle();
    return perrors::NewProtocolErrorWithErrMsg(werr, convoy::Sprintf("thrift marshal, Write failed: %s", werr.Text()));
  }
  if (auto e = p->WriteMessageEnd()) {
    p->Recycle();
    return perrors::NewProtocolErrorWithMsg(convoy::Sprintf("thrift marshal, WriteMessageEnd failed: %s", e.Text()));
  }
  p->Recycle();
  return {};
}

convoy::Error ThriftCodec::Unmarshal(const convoy::Context& ctx, remote::Message& msg, remote::ByteBuffer& in) {
  int64_t payloadLen = msg.PayloadLen();
  // The protocol reads no further than the payload when its length is known.
  BinaryProtocol* p = NewBinaryProtocol(&in, payloadLen);
  struct Drop {
    BinaryProtocol*& p;
    ~Drop() {
      if (p) p->Recycle();
    }
  } drop{p};
  std::string name;
  int32_t type = 0, seq = 0;
  if (auto e = p->ReadMessageBegin(name, type, seq))
    return perrors::NewProtocolErrorWithErrMsg(e, convoy::Sprintf("thrift unmarshal, ReadMessageBegin failed: %s", e.Text()));
  CONVOY_TRY(UpdateMsgType(uint32_t(type), msg));
  if (msg.MessageType() == MessageType::Exception) {
    ApplicationException exc;
    if (auto e = exc.Read(*p))
      return perrors::NewProtocolErrorWithErrMsg(e, convoy::Sprintf("thrift unmarshal Exception failed: %s", e.Text()));
    if (auto e = p->ReadMessageEnd())
      return perrors::NewProtocolErrorWithErrMsg(e, convoy::Sprintf("thrift unmarshal, ReadMessageEnd failed: %s", e.Text()));
    convoy::Error cause = perrors::NewThriftApplicationException(exc.type, exc.Text());
    return remote::NewTransError(exc.type, cause);
  }
  CONVOY_TRY(SetOrCheckSeqID(seq, msg));
  CONVOY_TRY(SetOrCheckMethodName(name, msg));
  CONVOY_TRY(NewDataIfNeeded(name, msg));
  Data data = msg.GetData();
  const auto& ops = data.ops();

  bool hyper = (CodecType & kSparrowRead) && payloadLen != 0 && hyperAvailable(data);
  bool fast = (CodecType & kFastRead) && ops.fastRead && payloadLen != 0;
  if (hyper || fast) {
    int64_t bodyLen = payloadLen - bt::BinaryProtocol::MessageBeginLength(name, type, seq) -
                      bt::BinaryProtocol::MessageEndLength();
    if (bodyLen < 0)
      return remote::NewTransError(
          remote::kProtocolError,
          perrors::NewProtocolErrorWithType(
              perrors::InvalidData,
              convoy::Sprintf("invalid data: payload length(%d) shorter than its message header(%d)", payloadLen,
                              payloadLen - bodyLen)));
    if (auto e = p->Commit()) return remote::NewTransError(remote::kProtocolError, e);
    recordEvent(msg, ctx, stats::WaitReadStart, {});
    auto body = in.Next(int(bodyLen));
    recordEvent(msg, ctx, stats::WaitReadFinish, body ? convoy::Error() : body.error());
    if (!body) return remote::NewTransError(remote::kProtocolError, body.error());
    if (hyper) {
      auto r = sparrow()->DecodeObject(*body, data);
      if (!r) return remote::NewTransError(remote::kProtocolError, r.error());
    } else {
      auto r = ops.fastRead(data.raw(), *body);
      if (r.err) return remote::NewTransError(remote::kProtocolError, r.err);
    }
    if (auto e = p->ReadMessageEnd()) return remote::NewTransError(remote::kProtocolError, e);
    return {};
  }

  convoy::Error rerr;
  if (ops.read)
    rerr = ops.read(data.raw(), *p);
  else if (ops.readWithMethodWithContext)
    rerr = ops.readWithMethodWithContext(data.raw(), ctx, name, *p);
  else
    return remote::NewTransErrorWithMsg(remote::kInvalidProtocol,
                                        "decode failed, codec msg type not match with thriftCodec");
  if (rerr) return remote::NewTransError(remote::kProtocolError, rerr);
  if (auto e = p->ReadMessageEnd()) return remote::NewTransError(remote::kProtocolError, e);
  return {};
}

}  // namespace brisk::codec::thrift
