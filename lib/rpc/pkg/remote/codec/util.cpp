#include "lib/rpc/pkg/remote/codec/util.h"

#include "lib/platform/format.h"
#include "lib/rpc/pkg/protocol/bthrift/binary.h"
#include "lib/rpc/pkg/remote/trans_error.h"

namespace brisk::codec {

using remote::MessageType;
using remote::RPCRole;

convoy::Result<uint32_t> ReadUint32(remote::ByteBuffer& in) {
  auto b = in.Next(4);
  if (!b) return convoy::Unexpected(b.error());
  return Bytes2Uint32NoCheck(*b);
}

convoy::Error WriteUint32(uint32_t v, remote::ByteBuffer& out) {
  auto b = out.Malloc(4);
  if (!b) return b.error();
  bthrift::detail::put32(b->data(), v);
  return {};
}

convoy::Error WriteUint16(uint16_t v, remote::ByteBuffer& out) {
  auto b = out.Malloc(2);
  if (!b) return b.error();
  bthrift::detail::put16(b->data(), v);
  return {};
}

convoy::Error WriteByte(uint8_t v, remote::ByteBuffer& out) {
  auto b = out.Malloc(1);
  if (!b) return b.error();
  (*b)[0] = v;
  return {};
}

convoy::Result<StringRead> ReadString(remote::ByteBuffer& in, int64_t limit) {
  CONVOY_ASSIGN_OR_RETURN(uint32_t n, ReadUint32(in));
  if (n == 0) return convoy::Unexpected(convoy::Error::New("invalid string length in ReadString"));
  // A length read from the wire is bounded before any byte is awaited.
  if (limit > 0 && int64_t(n) > limit)
    return convoy::Unexpected(
        convoy::Error::New(convoy::Sprintf("string length %d in ReadString larger than the limit(%d)", n, limit)));
  auto s = in.ReadString(int(n));
  if (!s) return convoy::Unexpected(s.error());
  return StringRead{std::move(*s), int(n) + 4};
}

convoy::Result<int> WriteString(std::string_view s, remote::ByteBuffer& out) {
  CONVOY_TRY(WriteUint32(uint32_t(s.size()), out));
  auto [n, err] = out.WriteString(s);
  if (err) return convoy::Unexpected(err);
  return n + 4;
}

convoy::Result<int> WriteString2BLen(std::string_view s, remote::ByteBuffer& out) {
  if (s.size() > 0xFFFF)
    return convoy::Unexpected(
        convoy::Error::New(convoy::Sprintf("string of %d bytes does not fit a 2-byte length", s.size())));
  CONVOY_TRY(WriteUint16(uint16_t(s.size()), out));
  auto [n, err] = out.WriteString(s);
  if (err) return convoy::Unexpected(err);
  return n + 2;
}

namespace {
const char* kNoSetter = "the interface Invocation doesn't implement InvocationSetter";

std::shared_ptr<rpcinfo::InvocationSetter> setterOf(const std::shared_ptr<rpcinfo::Invocation>& inv) {
  return std::dynamic_pointer_cast<rpcinfo::InvocationSetter>(inv);
}
}  // namespace

convoy::Error SetOrCheckMethodName(std::string_view name, remote::Message& msg) {
  if (name.empty()) return convoy::Error::New("method name that receive is empty");
  auto ri = msg.RPCInfo();
  auto inv = ri ? ri->Invocation() : nullptr;
  std::string current = inv ? inv->MethodName() : std::string();
  if (name == current) return {};
  if (msg.GetRPCRole() == RPCRole::Client)
    return convoy::Error::New(convoy::Sprintf("wrong method name, expect=%s, actual=%s", current, name));
  auto setter = setterOf(inv);
  if (!setter) return convoy::Error::New(kNoSetter);
  const auto& svc = msg.ServiceInfo();
  setter->SetMethodName(std::string(name));
  setter->SetPackageName(svc->GetPackageName());
  setter->SetServiceName(svc->ServiceName);
  if (!svc->MethodInfo(name))
    return remote::NewTransErrorWithMsg(remote::kUnknownMethod, convoy::Sprintf("unknown method %s", name));
  if (auto to = rpcinfo::AsMutableEndpointInfo(ri->To())) (void)to->SetMethod(std::string(name));
  return {};
}

convoy::Error SetOrCheckSeqID(int32_t seq, remote::Message& msg) {
  auto ri = msg.RPCInfo();
  auto inv = ri ? ri->Invocation() : nullptr;
  switch (msg.MessageType()) {
    case MessageType::Call:
    case MessageType::Oneway: {
      auto setter = setterOf(inv);
      if (!setter) return convoy::Error::New(kNoSetter);
      setter->SetSeqID(seq);
      return {};
    }
    case MessageType::Reply: {
      int32_t want = inv ? inv->SeqID() : 0;
      if (want != seq)
        return remote::NewTransErrorWithMsg(
            remote::kBadSequenceID,
            convoy::Sprintf("method[%s] out of order sequence response, expect[%d], receive[%d]",
                            inv ? inv->MethodName() : std::string(), want, seq));
      return {};
    }
    default:
      return {};
  }
}

convoy::Error UpdateMsgType(uint32_t type, remote::Message& msg) {
  auto t = MessageType(int32_t(type));
  if (t == msg.MessageType()) return {};
  bool server = msg.GetRPCRole() == RPCRole::Server;
  bool ok = server ? (t == MessageType::Call || t == MessageType::Oneway || t == MessageType::Stream)
                   : (t == MessageType::Reply || t == MessageType::Exception || t == MessageType::Stream);
  if (!ok)
    return remote::NewTransErrorWithMsg(remote::kInvalidMessageTypeException,
                                        convoy::Sprintf("%s side, invalid message type %d",
                                                        server ? "server" : "client", type));
  msg.SetMessageType(t);
  return {};
}

convoy::Error NewDataIfNeeded(std::string_view method, remote::Message& msg) {
  if (msg.GetData().present()) return {};
  if (msg.NewData(method)) return {};
  return remote::NewTransErrorWithMsg(remote::kInternalError, "message data for codec is nil");
}

}  // namespace brisk::codec
