#include "lib/rpc/pkg/remote/codec/protobuf/pbruntime/pb_message.h"

#include <gtest/gtest.h>

#include <google/protobuf/wrappers.pb.h>

#include "lib/rpc/pkg/remote/codec/codec_test_util.h"
#include "lib/rpc/pkg/remote/codec/default_codec.h"
#include "lib/rpc/pkg/remote/codec/protobuf/protobuf_codec.h"
#include "lib/rpc/pkg/remote/payload_codec_registry.h"

namespace brisk::codec::protobuf::pbruntime {
namespace {

using namespace testutil;
using google::protobuf::StringValue;
using serviceinfo::PayloadCodec;
using serviceinfo::Protocol;

TEST(PbRuntime, RuntimeMessagesTravelInTheProtobufEnvelope) {
  remote::PutPayloadCode(PayloadCodec::Protobuf, NewProtobufCodec());
  auto svc = std::make_shared<serviceinfo::ServiceInfo>();
  svc->ServiceName = "Svc";
  svc->Methods["Echo"] = serviceinfo::NewMethodInfo(
      nullptr, [] { return std::any(Of(std::make_shared<StringValue>())); }, [] { return std::any(); }, false);
  auto v = std::make_shared<StringValue>();
  v->set_value("hello");
  auto call = remote::NewMessage(Of(v), svc, clientInfo("Echo", 3), remote::MessageType::Call, remote::RPCRole::Client);
  call->SetPayloadCodec(nullptr);
  call->SetProtocolInfo(remote::NewProtocolInfo(Protocol::Framed, PayloadCodec::Protobuf));
  auto codec = NewDefaultCodec();
  auto bytes = encode(*codec, *call);
  ASSERT_TRUE(bytes) << bytes.error().Text();
  // The body is the runtime's own encoding.
  EXPECT_EQ(Bytes(bytes->end() - 7, bytes->end()), hex("0A 05 68656C6C6F"));

  auto server = remote::NewMessageWithNewer(svc, serverInfo(), remote::MessageType::Call, remote::RPCRole::Server);
  server->SetPayloadCodec(nullptr);
  ASSERT_FALSE(decode(*codec, *server, *bytes));
  auto got = server->GetData().Get<StringValue>();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->value(), "hello");

  // Bytes that are no message are refused with a protocol-error type.
  auto bad = remote::NewMessageWithNewer(svc, serverInfo(), remote::MessageType::Call, remote::RPCRole::Server);
  bad->SetPayloadCodec(nullptr);
  Bytes broken = *bytes;
  broken.back() = 0xFF;
  broken[broken.size() - 6] = 0x7F;  // a string length past the end
  EXPECT_TRUE(decode(*codec, *bad, broken));
  call->Recycle();
  server->Recycle();
  bad->Recycle();
}

}  // namespace
}  // namespace brisk::codec::protobuf::pbruntime

#include <google/protobuf/text_format.h>

#include "lib/rpc/pkg/remote/codec/protobuf/error_proto.h"
#include "lib/rpc/pkg/remote/codec/protobuf/pbruntime/error_descriptor.h"

namespace brisk::codec::protobuf::pbruntime {
namespace {

TEST(PbRuntime, ErrorProtoIsKnownToTheRuntime) {
  const auto* d = ErrorProtoDescriptor();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->full_name(), "protobuf.ErrorProto");
  EXPECT_EQ(d->file()->name(), "brisk/pkg/remote/codec/protobuf/error.proto");
  // The runtime reads our encoding with its own reflection.
  ErrorProto p;
  p.TypeID = 6;
  p.Message = "disk full";
  auto bytes = *p.Marshal({});
  auto m = NewErrorProtoMessage();
  ASSERT_TRUE(m->ParseFromArray(bytes.data(), int(bytes.size())));
  std::string text;
  google::protobuf::TextFormat::PrintToString(*m, &text);
  EXPECT_EQ(text, "TypeID: 6\nMessage: \"disk full\"\n");
  std::string back;
  ASSERT_TRUE(m->SerializeToString(&back));
  EXPECT_EQ(Bytes(back.begin(), back.end()), bytes);
}

}  // namespace
}  // namespace brisk::codec::protobuf::pbruntime
