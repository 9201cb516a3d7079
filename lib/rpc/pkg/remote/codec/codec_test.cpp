#include <gtest/gtest.h>

#include <atomic>

#include "lib/rpc/pkg/remote/codec/codec_test_util.h"
#include "lib/rpc/pkg/remote/codec/default_codec.h"
#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"
#include "lib/rpc/pkg/remote/codec/plv_header.h"
#include "lib/rpc/pkg/remote/codec/thrift/thrift_codec.h"
#include "lib/rpc/pkg/remote/codec/util.h"
#include "lib/rpc/pkg/remote/payload_codec_registry.h"
#include "lib/rpc/pkg/remote/trans_error.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "tests/thrift_interop/monitor_samples.h"

namespace brisk::codec {
namespace {

using namespace testutil;
using remote::MessageType;
using remote::RPCRole;
using serviceinfo::PayloadCodec;
using serviceinfo::Protocol;

class CodecTest : public ::testing::Test {
 protected:
  void SetUp() override { remote::PutPayloadCode(PayloadCodec::Thrift, thrift::NewThriftCodec()); }

  // A client call of GetTransferContent asking for sub-task `sub`.
  remote::MessagePtr call(Protocol tp, int32_t seq = 7, int64_t sub = 41) {
    auto args = std::make_shared<monitor::MonitorServiceGetTransferContentArgs>();
    args->Req = std::make_shared<monitor::GetTransferContentReq>();
    args->Req->WorkerID = "w1";
    args->Req->SubTaskID = sub;
    auto m = remote::NewMessage(remote::Data::Of(args), svc_, clientInfo("GetTransferContent", seq),
                                MessageType::Call, RPCRole::Client);
    m->SetPayloadCodec(nullptr);
    m->SetProtocolInfo(remote::NewProtocolInfo(tp, PayloadCodec::Thrift));
    return m;
  }
  remote::MessagePtr received() {
    auto m = remote::NewMessageWithNewer(svc_, serverInfo(), MessageType::Call, RPCRole::Server);
    m->SetPayloadCodec(nullptr);
    return m;
  }

  std::shared_ptr<const serviceinfo::ServiceInfo> svc_ = convoy::tests::MonitorServiceForTests();
  std::shared_ptr<DefaultCodec> codec_ = NewDefaultCodec();
};

TEST_F(CodecTest, EveryFramingRoundTripsAndIsDetected) {
  const struct {
    Protocol tp;
    Protocol detected;
  } cases[] = {
      {Protocol::PurePayload, Protocol::PurePayload},
      {Protocol::Framed, Protocol::Framed},
      {Protocol::PlvHeader, Protocol::PlvHeader},
      {Protocol::PlvHeaderFramed, Protocol::PlvHeaderFramed},
      {Protocol::HTTP, Protocol::PurePayload},  // ignored by this codec: a bare payload
      {Protocol::GRPC, Protocol::PurePayload},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(serviceinfo::ProtocolString(c.tp));
    auto m = call(c.tp);
    auto bytes = encode(*codec_, *m);
    ASSERT_TRUE(bytes) << bytes.error().Text();
    auto r = received();
    int left = -1;
    ASSERT_FALSE(decode(*codec_, *r, *bytes, &left)) << decode(*codec_, *r, *bytes).Text();
    EXPECT_EQ(left, 0);
    EXPECT_EQ(r->ProtocolInfo().TransProto, c.detected);
    EXPECT_EQ(r->RPCInfo()->Invocation()->SeqID(), 7);
    EXPECT_EQ(r->RPCInfo()->Invocation()->MethodName(), "GetTransferContent");
    EXPECT_EQ(r->RPCInfo()->Config()->TransportProtocol(), c.detected);
    auto args = r->GetData().Get<monitor::MonitorServiceGetTransferContentArgs>();
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(args->Req->SubTaskID, 41);
    // The payload length is known for every framing (bare: what was consumed).
    int64_t payload = int64_t(bytes->size());
    if (uint32_t(c.detected) & uint32_t(Protocol::PlvHeader)) payload -= 18;
    if (uint32_t(c.detected) & uint32_t(Protocol::Framed)) payload -= 4;
    EXPECT_EQ(r->PayloadLen(), payload);
    // The receive size counts the bytes taken; a skipped frame length is not.
    EXPECT_EQ(r->RPCInfo()->Stats()->RecvSize(), bytes->size() - ((uint32_t(c.detected) & 4) ? 4 : 0));
    m->Recycle();
    r->Recycle();
  }
}

TEST_F(CodecTest, FrameLengthsCountWhatFollowsThem) {
  auto bare = *encode(*codec_, *call(Protocol::PurePayload));
  auto framed = *encode(*codec_, *call(Protocol::Framed));
  ASSERT_EQ(framed.size(), bare.size() + 4);
  EXPECT_EQ(Bytes2Uint32NoCheck(framed), bare.size());
  EXPECT_EQ(framed[4], 0x80);
  EXPECT_EQ(framed[5], 0x01);
  auto both = *encode(*codec_, *call(Protocol::PlvHeaderFramed));
  ASSERT_EQ(both.size(), 18 + 4 + bare.size());
  EXPECT_EQ(Bytes2Uint32NoCheck(both), both.size() - 4);
  EXPECT_EQ(Bytes2Uint32NoCheck(std::span(both).subspan(18)), bare.size());
}

TEST_F(CodecTest, EmptyPlvHeaderIsEighteenBytes) {
  auto m = call(Protocol::PlvHeader, 0x01020304);
  auto bytes = *encode(*codec_, *m);
  auto bare = *encode(*codec_, *call(Protocol::PurePayload, 0x01020304));
  EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 18), hex("1000 0000 01020304 0001 00 00 0000"));
  EXPECT_EQ(Bytes2Uint32NoCheck(bytes), 14 + bare.size());
  auto r = received();
  ASSERT_FALSE(decode(*codec_, *r, bytes));
  EXPECT_TRUE(r->TransInfo().TransIntInfo().empty());
  EXPECT_TRUE(r->TransInfo().TransStrInfo().empty());
  EXPECT_EQ(std::any_cast<HeaderFlags>(r->Tags().at(kHeaderFlagsKey)), HeaderFlags(0));
}

TEST_F(CodecTest, PlvHeaderMetadataTravelsBothWays) {
  auto m = call(Protocol::PlvHeader);
  m->Tags()[kHeaderFlagsKey] = HeaderFlags(0x0102);
  m->TransInfo().TransIntInfo() = {{SourceService, "caller-svc"}, {LogID, "0123"}};
  m->TransInfo().TransStrInfo() = {{"rip", "10.0.0.9:1234"}, {kGDPRToken, "tok"}, {"k", std::string(300, 'v')}};
  auto bytes = *encode(*codec_, *m);
  EXPECT_EQ(Bytes2Uint16NoCheck(std::span(bytes).subspan(6)), 0x0102);
  EXPECT_EQ((Bytes2Uint16NoCheck(std::span(bytes).subspan(12)) * 4) % 4, 0);
  auto r = received();
  ASSERT_FALSE(decode(*codec_, *r, bytes));
  EXPECT_EQ(r->TransInfo().TransIntInfo(), m->TransInfo().TransIntInfo());
  EXPECT_EQ(r->TransInfo().TransStrInfo(), m->TransInfo().TransStrInfo());
  EXPECT_EQ(std::any_cast<HeaderFlags>(r->Tags().at(kHeaderFlagsKey)), HeaderFlags(0x0102));
  // The server shows the caller's service and address.
  EXPECT_EQ(r->RPCInfo()->From()->ServiceName(), "caller-svc");
  EXPECT_EQ(r->RPCInfo()->From()->Address()->String(), "10.0.0.9:1234");

  // A token alone makes block 0x11 and no string block.
  auto t = call(Protocol::PlvHeader);
  t->TransInfo().TransStrInfo() = {{kGDPRToken, ""}};
  auto tb = *encode(*codec_, *t);
  EXPECT_EQ(Bytes(tb.begin() + 14, tb.begin() + 22), hex("0000 11 0000 000000"));

  // A value that a 2-byte length cannot hold fails the encode.
  auto big = call(Protocol::PlvHeader);
  big->TransInfo().TransStrInfo() = {{"k", std::string(70000, 'x')}};
  auto e = encode(*codec_, *big);
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().Text().starts_with("plvHeader write kv info failed, ")) << e.error().Text();
}

TEST_F(CodecTest, ReplyFlagsAreDroppedAndWrongSeqOnlyWarns) {
  auto m = call(Protocol::PlvHeader, 5);
  m->Tags()[kHeaderFlagsKey] = HeaderFlags(3);
  auto bytes = *encode(*codec_, *m);
  // The same bytes read as a reply of a call with another sequence id: the
  // header's id only warns; the payload's message type is refused instead.
  auto reply = remote::NewMessage(remote::Data::Of(std::make_shared<monitor::MonitorServiceGetTransferContentResult>()),
                                  svc_, clientInfo("GetTransferContent", 6), MessageType::Reply, RPCRole::Client);
  reply->SetPayloadCodec(nullptr);
  convoy::Error err = decode(*codec_, *reply, bytes);
  EXPECT_EQ(err.Text(), "client side, invalid message type 1");
  EXPECT_EQ(reply->Tags().count(kHeaderFlagsKey), 0u);
}

// The header-info part of a PlvHeader frame around a bare empty-name call.
Bytes plvFrame(const Bytes& info, uint32_t total = 0) {
  Bytes payload = hex("80010001 00000001 41 00000001 00");  // call "A", seq 1, empty struct
  Bytes head = hex("1000 0000 00000001");
  head.push_back(uint8_t(info.size() / 4 >> 8));
  head.push_back(uint8_t(info.size() / 4));
  Bytes body = cat(cat(head, info), payload);
  uint32_t t = total ? total : uint32_t(body.size());
  return cat(Bytes{uint8_t(t >> 24), uint8_t(t >> 16), uint8_t(t >> 8), uint8_t(t)}, body);
}

TEST_F(CodecTest, MalformedPlvHeadersFailWithTheirTexts) {
  const struct {
    const char* name;
    Bytes frame;
    std::string text;
    int type;  // protocol error type id, -1: a plain error
  } cases[] = {
      {"padding only", plvFrame(hex("0000 0000")), "", 0},
      {"block 0x02", plvFrame(hex("0000 02 00")), "plvHeader read kv info failed, invalid infoIDType[0x2], headerInfo=0x00000200", 0},
      {"size field 0", plvFrame(Bytes{}), "invalid header length[0]", 0},
      {"too many transform ids", plvFrame(hex("0003 0000")), "need read 3 transformIDs, but not enough", 1},
      {"protocol id 1", plvFrame(hex("0100 0000")), "unsupported ProtocolID[1]", -1},
      {"protocol id 3", plvFrame(hex("0300 0000")), "", 0},
      {"protocol id 4", plvFrame(hex("0400 0000")), "", 0},
      {"cut string block", plvFrame(hex("0000 01 0001 0003 41")),
       "plvHeader read kv info failed, error reading str kv info: EOF, headerInfo=0x0000010001000341", 0},
      {"total below its header", plvFrame(hex("0000 0000"), 12),
       "invalid data: PlvHeader total length(12) below its header length(14)", 1},
      {"total over the limit", plvFrame(hex("0000 0000"), 0x80000000u),
       "invalid data: payload size(2147483648) larger than the limit(67108864)", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = received();
    convoy::Error err = decode(*codec_, *r, c.frame);
    if (c.text.empty()) {
      // Only the unknown method "A" stops these, after the header was read.
      EXPECT_EQ(remote::TransErrorTypeID(err), remote::kUnknownMethod) << err.Text();
    } else {
      EXPECT_EQ(err.Text().substr(0, c.text.size()), c.text);
      EXPECT_EQ(perrors::TypeId(err), c.type);
    }
    r->Recycle();
  }
}

TEST_F(CodecTest, DetectionFromTheFirstEightBytes) {
  auto r = received();
  auto err = decode(*codec_, *r, hex("12345678 9ABCDEF0"));
  EXPECT_EQ(err.Text(), "invalid payload (first4Bytes=0x12345678, second4Bytes=0x9abcdef0)");
  EXPECT_TRUE(perrors::IsProtocolError(err));
  r->Recycle();

  // A framed protobuf reply of 16 bytes: the length is consumed.
  auto pb = received();
  tidewheel::LinkBuffer lb;
  lb.WriteBinary(hex("00000010 90010002"));
  lb.Flush();
  remote::ByteBuffer* in = remote::NewReaderByteBuffer(&lb);
  ASSERT_FALSE(codec_->DecodeMeta(convoy::Background(), *pb, *in));
  EXPECT_EQ(pb->ProtocolInfo(), remote::NewProtocolInfo(Protocol::Framed, PayloadCodec::Protobuf));
  EXPECT_EQ(pb->PayloadLen(), 16);
  EXPECT_EQ(in->ReadableLen(), 4);
  in->Release({});
  pb->Recycle();

  // PlvHeader magic wins over a mesh magic in bytes 0..1.
  EXPECT_TRUE(IsPlvHeader(hex("FFAF0000 10000000")));
  EXPECT_TRUE(isMeshHeader(hex("FFAF0000 10000000")));
  EXPECT_FALSE(isThriftBinary(hex("80020001 00000000")));
  EXPECT_TRUE(isThriftFramedBinary(hex("00000010 8001FFFF")));
  EXPECT_TRUE(isProtobufBrisk(hex("00000010 90010001")));

  // A frame announcing 2^31 bytes is refused on its length alone.
  auto big = received();
  err = decode(*codec_, *big, hex("80000000 80010001"));
  EXPECT_EQ(err.Text(), "invalid data: payload size(2147483648) larger than the limit(67108864)");
  EXPECT_EQ(perrors::TypeId(err), perrors::InvalidData);
  big->Recycle();
}

TEST_F(CodecTest, MeshHeaderIsReadAndTagged) {
  auto bare = *encode(*codec_, *call(Protocol::PurePayload));
  auto r = received();
  ASSERT_FALSE(decode(*codec_, *r, cat(hex("FFAF 000C 0001 0001 61 0003 626364 0000"), bare)));
  EXPECT_EQ(r->ProtocolInfo().TransProto, Protocol::PurePayload);
  EXPECT_EQ(std::any_cast<bool>(r->Tags().at(kMeshHeaderKey)), true);
  EXPECT_EQ(r->TransInfo().TransStrInfo().at("a"), "bcd");
  r->Recycle();

  auto empty = received();
  ASSERT_FALSE(decode(*codec_, *empty, cat(hex("FFAF 0002 0000"), bare)));
  EXPECT_TRUE(empty->TransInfo().TransStrInfo().empty());
  empty->Recycle();

  auto cut = received();
  EXPECT_TRUE(decode(*codec_, *cut, cat(hex("FFAF 0000"), bare)).Text().starts_with("meshHeader read kv info failed, "));
  cut->Recycle();
}

TEST_F(CodecTest, ClientTakesAReplyOnlyWhileTheCallIsLive) {
  auto server = received();
  auto reqBytes = *encode(*codec_, *call(Protocol::Framed));
  ASSERT_FALSE(decode(*codec_, *server, reqBytes));
  auto result = std::make_shared<monitor::MonitorServiceGetTransferContentResult>();
  result->Success = convoy::tests::ReplyWithObjects(3);
  result->Success->SubTaskID = 42;
  auto reply = remote::NewMessage(remote::Data::Of(result), svc_, server->RPCInfo(), MessageType::Reply, RPCRole::Server);
  remote::FillSendMsgFromRecvMsg(*server, *reply);
  auto replyBytes = *encode(*codec_, *reply);

  auto expect = [&](const convoy::Context& ctx) {
    auto m = remote::NewMessage(remote::Data::Of(std::make_shared<monitor::MonitorServiceGetTransferContentResult>()),
                                svc_, clientInfo("GetTransferContent", 7), MessageType::Reply, RPCRole::Client);
    m->SetPayloadCodec(nullptr);
    int left = 0;
    convoy::Error e = decode(*codec_, *m, replyBytes, &left, ctx);
    if (!e) {
      EXPECT_EQ(m->GetData().Get<monitor::MonitorServiceGetTransferContentResult>()->Success->SubTaskID, 42);
    } else {
      EXPECT_EQ(left, int(replyBytes.size())) << e.Text();  // nothing consumed
    }
    m->Recycle();
    return e;
  };
  EXPECT_FALSE(expect(convoy::Background()));
  auto [cancelled, cancel] = convoy::WithCancel(convoy::Background());
  cancel();
  EXPECT_TRUE(rpcerrors::Is(expect(cancelled), rpcerrors::ErrRpcCallFinished));

  auto cell = std::make_shared<std::atomic<int32_t>>(0);
  auto backup = convoy::WithValue(convoy::Background(), kRespOpKey, std::any(cell));
  EXPECT_FALSE(expect(backup));
  EXPECT_TRUE(rpcerrors::Is(expect(backup), rpcerrors::ErrRpcCallFinished));
  server->Recycle();
  reply->Recycle();
}

class RawPayload final : public remote::PayloadCodec {
 public:
  convoy::Error Marshal(const convoy::Context&, remote::Message&, remote::ByteBuffer& out) override {
    return WriteUint32(0x90010001, out);
  }
  convoy::Error Unmarshal(const convoy::Context&, remote::Message&, remote::ByteBuffer&) override { return {}; }
  std::string Name() const override { return "raw"; }
};

TEST_F(CodecTest, ProtobufNeedsAFrame) {
  RawPayload raw;
  for (Protocol tp : {Protocol::PurePayload, Protocol::PlvHeader}) {
    auto m = call(tp);
    m->SetProtocolInfo(remote::NewProtocolInfo(tp, PayloadCodec::Protobuf));
    m->SetPayloadCodec(&raw);
    EXPECT_EQ(encode(*codec_, *m).error().Text(), "protobuf just support 'framed' trans proto");
    m->SetPayloadCodec(nullptr);
    m->Recycle();
  }
  auto m = call(Protocol::Framed);
  m->SetProtocolInfo(remote::NewProtocolInfo(Protocol::Framed, PayloadCodec::Protobuf));
  m->SetPayloadCodec(&raw);
  EXPECT_EQ(*encode(*codec_, *m), hex("00000004 90010001"));
  m->SetPayloadCodec(nullptr);
  m->Recycle();
}

TEST_F(CodecTest, MessageChecks) {
  auto server = received();
  EXPECT_EQ(SetOrCheckMethodName("", *server).Text(), "method name that receive is empty");
  auto unknown = SetOrCheckMethodName("Nope", *server);
  EXPECT_EQ(unknown.Text(), "unknown method Nope");
  EXPECT_EQ(remote::TransErrorTypeID(unknown), remote::kUnknownMethod);
  EXPECT_EQ(server->RPCInfo()->Invocation()->MethodName(), "Nope");
  EXPECT_FALSE(SetOrCheckMethodName("GetTransferContent", *server));
  EXPECT_EQ(server->RPCInfo()->Invocation()->ServiceName(), "MonitorService");
  EXPECT_EQ(server->RPCInfo()->Invocation()->PackageName(), "monitor");
  EXPECT_EQ(server->RPCInfo()->To()->Method(), "GetTransferContent");
  EXPECT_EQ(UpdateMsgType(2, *server).Text(), "server side, invalid message type 2");
  EXPECT_EQ(remote::TransErrorTypeID(UpdateMsgType(2, *server)), remote::kInvalidMessageTypeException);
  EXPECT_FALSE(UpdateMsgType(4, *server));
  EXPECT_EQ(server->MessageType(), MessageType::Oneway);
  EXPECT_FALSE(SetOrCheckSeqID(99, *server));
  EXPECT_EQ(server->RPCInfo()->Invocation()->SeqID(), 99);
  EXPECT_EQ(NewDataIfNeeded("Nope", *server).Text(), "message data for codec is nil");
  EXPECT_FALSE(NewDataIfNeeded("GetTransferContent", *server));

  auto client = remote::NewMessage(remote::Data(), svc_, clientInfo("GetTransferContent", 7), MessageType::Reply,
                                   RPCRole::Client);
  EXPECT_EQ(SetOrCheckMethodName("Other", *client).Text(), "wrong method name, expect=GetTransferContent, actual=Other");
  auto seq = SetOrCheckSeqID(8, *client);
  EXPECT_EQ(seq.Text(), "method[GetTransferContent] out of order sequence response, expect[7], receive[8]");
  EXPECT_EQ(remote::TransErrorTypeID(seq), remote::kBadSequenceID);
  client->SetMessageType(MessageType::Exception);
  EXPECT_FALSE(SetOrCheckSeqID(8, *client));
  EXPECT_EQ(UpdateMsgType(1, *client).Text(), "client side, invalid message type 1");
  server->Recycle();
  client->Recycle();
}

TEST(CodecHelpers, StringsAndShortSpans) {
  tidewheel::LinkBuffer lb;
  lb.WriteBinary(hex("00000000"));
  lb.Flush();
  remote::ByteBuffer* in = remote::NewReaderByteBuffer(&lb);
  EXPECT_EQ(ReadString(*in).error().Text(), "invalid string length in ReadString");
  in->Release({});
  // A length over the limit is refused before its bytes are awaited.
  tidewheel::LinkBuffer huge;
  huge.WriteBinary(hex("7FFFFFFF 41"));
  huge.Flush();
  remote::ByteBuffer* h = remote::NewReaderByteBuffer(&huge);
  EXPECT_TRUE(ReadString(*h).error().Text().starts_with("string length 2147483647 in ReadString larger than the limit"));
  h->Release({});

  EXPECT_TRUE(convoy::Is(ReadString2BLen(hex("0005 01020304"), 0).error(), bthrift::ErrEndOfData()));
  EXPECT_TRUE(convoy::Is(Bytes2Uint16(hex("01"), 0).error(), bthrift::ErrEndOfData()));
  EXPECT_TRUE(convoy::Is(Bytes2Uint8(hex("01"), 1).error(), bthrift::ErrEndOfData()));

  remote::ByteBuffer* out = remote::NewWriterBuffer(0);
  EXPECT_EQ(*WriteString("abc", *out), 7);
  EXPECT_EQ(*WriteString2BLen("abc", *out), 5);
  EXPECT_FALSE(WriteString2BLen(std::string(65536, 'x'), *out));
  EXPECT_EQ(*out->Bytes(), hex("00000003 616263 0003 616263"));
  out->Release({});
}

}  // namespace
}  // namespace brisk::codec
