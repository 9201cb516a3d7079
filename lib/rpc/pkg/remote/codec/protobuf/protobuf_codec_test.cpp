#include "lib/rpc/pkg/remote/codec/protobuf/protobuf_codec.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "lib/rpc/pkg/remote/codec/codec_test_util.h"
#include "lib/rpc/pkg/remote/codec/default_codec.h"
#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"
#include "lib/rpc/pkg/remote/codec/protobuf/error_proto.h"
#include "lib/rpc/pkg/remote/codec/protobuf/rapidbuf.h"
#include "lib/rpc/pkg/remote/payload_codec_registry.h"
#include "lib/rpc/pkg/remote/trans_error.h"

namespace brisk::codec::protobuf {
namespace {

using namespace testutil;
using remote::Data;
using remote::MessageType;
using remote::RPCRole;
using serviceinfo::PayloadCodec;
using serviceinfo::Protocol;

// A record with the fast writer and reader: one varint field 1.
struct Num {
  uint64_t v = 0;
  int Size() const { return 1 + SizeVarint(v); }
  int FastWrite(std::span<uint8_t> b) const {
    b[0] = 0x08;
    return 1 + AppendVarint(b.subspan(1), v);
  }
  std::pair<int, convoy::Error> FastRead(std::span<const uint8_t> b, int8_t wt, int32_t field) {
    seen.emplace_back(field, wt);
    if (overReport) return {int(b.size()) + 5, {}};
    Varint x = ConsumeVarint(b);
    if (x.n < 0) return {0, ErrInvalidWireFormat()};
    v = x.value;
    return {x.n, {}};
  }
  convoy::Result<std::vector<uint8_t>> Marshal(std::vector<uint8_t> in) const {
    std::vector<uint8_t> b(static_cast<size_t>(Size()));
    FastWrite(b);
    in.insert(in.end(), b.begin(), b.end());
    return in;
  }
  convoy::Error Unmarshal(std::span<const uint8_t>) { return {}; }
  std::vector<std::pair<int32_t, int8_t>> seen;
  bool overReport = false;
};

std::shared_ptr<serviceinfo::ServiceInfo> service() {
  remote::RegisterDataType<Num>();
  auto s = std::make_shared<serviceinfo::ServiceInfo>();
  s->ServiceName = "Svc";
  s->PayloadCodec = PayloadCodec::Protobuf;
  s->Methods["Echo"] = serviceinfo::NewMethodInfo(
      nullptr, [] { return std::any(std::make_shared<Num>()); }, [] { return std::any(std::make_shared<Num>()); },
      false);
  return s;
}

class ProtobufCodecTest : public ::testing::Test {
 protected:
  void SetUp() override { remote::PutPayloadCode(PayloadCodec::Protobuf, NewProtobufCodec()); }
  remote::MessagePtr msg(Data d, MessageType t, RPCRole role, int32_t seq = 7, const std::string& method = "Echo") {
    auto m = remote::NewMessage(std::move(d), svc_, clientInfo(method, seq), t, role);
    m->SetPayloadCodec(nullptr);
    m->SetProtocolInfo(remote::NewProtocolInfo(Protocol::Framed, PayloadCodec::Protobuf));
    return m;
  }
  std::shared_ptr<serviceinfo::ServiceInfo> svc_ = service();
  std::shared_ptr<DefaultCodec> codec_ = NewDefaultCodec();
};

TEST_F(ProtobufCodecTest, ReplyEnvelopeAndRoundTrip) {
  auto n = std::make_shared<Num>();
  n->v = 150;
  auto reply = msg(Data::Of(n), MessageType::Reply, RPCRole::Server);
  auto bytes = *encode(*codec_, *reply);
  // Frame length 16 + body; version word with type 2, name, seq, body.
  EXPECT_EQ(bytes, hex("00000013 90010002 00000004 4563686F 00000007 089601"));
  auto got = std::make_shared<Num>();
  auto client = msg(Data::Of(got), MessageType::Reply, RPCRole::Client);
  ASSERT_FALSE(decode(*codec_, *client, bytes));
  EXPECT_EQ(got->v, 150u);
  EXPECT_EQ(client->ProtocolInfo(), remote::NewProtocolInfo(Protocol::Framed, PayloadCodec::Protobuf));
  reply->Recycle();
  client->Recycle();
}

TEST_F(ProtobufCodecTest, ExceptionsCarryTheirTypeWhateverTheEnvelope) {
  const struct {
    convoy::Error err;
    int32_t type;
  } cases[] = {
      {remote::NewTransErrorWithMsg(remote::kUnknownMethod, "unknown method X"), 1},
      {convoy::Error::New("plain"), 6},
  };
  for (const auto& c : cases) {
    auto e = msg(Data::OfError(c.err), MessageType::Exception, RPCRole::Server, 99, "Echo");
    auto bytes = *encode(*codec_, *e);
    // The caller expected another id: the exception is taken all the same.
    auto client = msg(Data::Of(std::make_shared<Num>()), MessageType::Reply, RPCRole::Client, 7);
    convoy::Error got = decode(*codec_, *client, bytes);
    EXPECT_EQ(remote::TransErrorTypeID(got), c.type);
    EXPECT_EQ(got.Text(), c.err.Text());
    e->Recycle();
    client->Recycle();
  }
  auto notErr = msg(Data::Of(std::make_shared<Num>()), MessageType::Exception, RPCRole::Server);
  EXPECT_EQ(encode(*codec_, *notErr).error().Text(), "exception relay need error type data");
  notErr->Recycle();
}

TEST_F(ProtobufCodecTest, MalformedEnvelopes) {
  const struct {
    const char* name;
    Bytes bytes;
    std::string text;
  } cases[] = {
      {"empty method name", hex("0000000C 90010002 00000000 00000007"),
       "protobuf unmarshal, read method name failed: invalid string length in ReadString"},
      {"body shorter than its envelope", hex("0000000A 90010002 00000004 4563686F 00000007"),
       "protobuf unmarshal, read method name failed"},
      {"frame too short for the envelope", hex("0000000F 90010002 00000004 4563686F 00000007"),
       "invalid data: protobuf payload length(15) shorter than its envelope(16)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = msg(Data::Of(std::make_shared<Num>()), MessageType::Reply, RPCRole::Client);
    convoy::Error e = decode(*codec_, *client, c.bytes);
    EXPECT_EQ(e.Text().substr(0, c.text.size()), c.text);
    client->Recycle();
  }
}

TEST_F(ProtobufCodecTest, ThriftPayloadIsABadVersion) {
  tidewheel::LinkBuffer lb;
  lb.WriteBinary(hex("80010002 00000001 41 00000007"));
  lb.Flush();
  remote::ByteBuffer* in = remote::NewReaderByteBuffer(&lb);
  auto client = msg(Data::Of(std::make_shared<Num>()), MessageType::Reply, RPCRole::Client);
  client->SetPayloadLen(13);
  convoy::Error e = NewProtobufCodec()->Unmarshal(convoy::Background(), *client, *in);
  EXPECT_EQ(e.Text(), "Bad version in protobuf Unmarshal");
  EXPECT_EQ(perrors::TypeId(e), perrors::BadVersion);
  in->Release({});
  client->Recycle();
}

TEST(Rapidbuf, VarintsTagsAndMessages) {
  EXPECT_EQ(ConsumeVarint(hex("9601")).value, 150u);
  EXPECT_EQ(ConsumeVarint(hex("9601")).n, 2);
  EXPECT_EQ(ConsumeVarint(hex("96")).n, -1);
  EXPECT_EQ(ConsumeVarint(hex("FFFFFFFFFFFFFFFFFFFF01")).n, 11);
  EXPECT_EQ(ConsumeTag(hex("08")).field, 1);
  EXPECT_EQ(ConsumeTag(hex("08")).wireType, 0);
  EXPECT_EQ(ConsumeTag(hex("08")).n, 1);
  EXPECT_EQ(ConsumeTag(hex("00")).n, -2);

  auto n = std::make_shared<Num>();
  Data d = Data::Of(n);
  auto r = ReadMessage(hex("03 089601"), 2, d);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 4);
  EXPECT_EQ(n->seen, (std::vector<std::pair<int32_t, int8_t>>{{1, 0}}));
  EXPECT_EQ(ReadMessage(hex("08"), 3, d).error().Text(), "BUG: internal error (unknown)");
  // Field number 536,870,912 (tag varint 0x100000000 = 80 80 80 80 10).
  EXPECT_EQ(ReadMessage(hex("8080808010 00"), -1, d).error().Text(), "cannot parse invalid wire-format data");
  EXPECT_EQ(ReadMessage(hex("05 0896"), 2, d).error().Text(), "cannot parse invalid wire-format data");
  // A field reader that claims more than it was given is not followed.
  n->overReport = true;
  EXPECT_EQ(ReadMessage(hex("089601"), -1, d).error().Text(), "cannot parse invalid wire-format data");
}

class Frames : public remote::FrameWrite {
 public:
  convoy::Error WriteHeader(std::span<const uint8_t> b) override {
    header.assign(b.begin(), b.end());
    return {};
  }
  convoy::Error WriteData(std::span<const uint8_t> b) override {
    data.assign(b.begin(), b.end());
    return {};
  }
  Bytes header, data;
};

class FrameBuffer final : public remote::ByteBuffer, public Frames {
 public:
  convoy::Error AppendBuffer(ByteBuffer*) override { return {}; }
  convoy::Result<std::vector<uint8_t>> Bytes() override { return cat(header, data); }
  convoy::Error Flush() override { return {}; }
  convoy::Result<std::span<uint8_t>> Malloc(int) override { return convoy::Unexpected(convoy::Error::New("no")); }
  int MallocLen() override { return 0; }
  ByteBuffer* NewBuffer() override { return nullptr; }
  convoy::Result<std::span<uint8_t>> Next(int) override { return convoy::Unexpected(convoy::Error::New("no")); }
  convoy::Result<std::span<uint8_t>> Peek(int) override { return convoy::Unexpected(convoy::Error::New("no")); }
  std::pair<int, convoy::Error> Read(std::span<uint8_t>) override { return {-1, convoy::Error::New("no")}; }
  convoy::Result<std::vector<uint8_t>> ReadBinary(int) override { return convoy::Unexpected(convoy::Error::New("no")); }
  int ReadLen() override { return 0; }
  convoy::Result<std::string> ReadString(int) override { return convoy::Unexpected(convoy::Error::New("no")); }
  int ReadableLen() override { return -1; }
  convoy::Error Release(const convoy::Error&) override { return {}; }
  convoy::Error Skip(int) override { return {}; }
  std::pair<int, convoy::Error> Write(std::span<const uint8_t>) override { return {-1, {}}; }
  std::pair<int, convoy::Error> WriteBinary(std::span<const uint8_t>) override { return {-1, {}}; }
  std::pair<int, convoy::Error> WriteString(std::string_view) override { return {-1, {}}; }
};

TEST(GRPCCodec, PrefixAndCompressorNames) {
  auto codec = NewGRPCCodec();
  auto n = std::make_shared<Num>();
  n->v = 150;
  auto m = remote::NewMessage(Data::Of(n), nullptr, nullptr, MessageType::Stream, RPCRole::Client);
  FrameBuffer out;
  ASSERT_FALSE(codec->Encode(convoy::Background(), *m, out));
  EXPECT_EQ(out.header, hex("00 00000003"));
  EXPECT_EQ(out.data, hex("089601"));
  auto plainOut = remote::NewWriterBuffer(0);
  EXPECT_EQ(codec->Encode(convoy::Background(), *m, *plainOut).Text(), "output buffer must implement FrameWrite");
  plainOut->Release({});
  auto gz = remote::SetSendCompressor(convoy::Background(), "gzip");
  EXPECT_EQ(codec->Encode(gz, *m, out).Text(), "no compressor registered for: gzip");

  // Flag 2 counts as not compressed; flag 1 needs a compressor.
  auto got = std::make_shared<Num>();
  auto in = remote::NewMessage(Data::Of(got), nullptr, nullptr, MessageType::Stream, RPCRole::Client);
  ASSERT_FALSE(decode(*codec, *in, hex("02 00000003 089601")));
  EXPECT_EQ(got->v, 150u);
  EXPECT_EQ(in->PayloadLen(), 3);
  EXPECT_EQ(decode(*codec, *in, hex("01 00000003 089601")).Text(), "no compressor registered found for:");
  m->Recycle();
  in->Recycle();
}

TEST(ErrorProto, WireFormAndText) {
  ErrorProto p;
  p.TypeID = 6;
  p.Message = "x";
  EXPECT_EQ(*p.Marshal({}), hex("0806 120178"));
  EXPECT_EQ(p.String(), "TypeID:6 Message:\"x\"");
  pbError empty;
  EXPECT_FALSE(empty.Unmarshal({}));
  EXPECT_FALSE(empty.IsSetError());
  EXPECT_EQ(empty.TypeID(), 0);
  EXPECT_EQ(empty.Error(), "");
  EXPECT_EQ(*empty.Marshal(hex("AA")), hex("AA"));
}

#ifdef CONVOY_PROTOC
// protoc is the independent encoder of the exception message.
Bytes protocEncode(const std::string& text) {
  std::string tmp = ::testing::TempDir() + "error_in.txt";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  std::string cmd = std::string(CONVOY_PROTOC) + " --encode=protobuf.ErrorProto -I " PB_TESTDATA " " PB_TESTDATA
                    "/error.proto < " + tmp;
  FILE* p = popen(cmd.c_str(), "r");
  Bytes out;
  uint8_t buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  EXPECT_EQ(pclose(p), 0);
  return out;
}

TEST(ErrorProto, MatchesProtoc) {
  const struct {
    int32_t type;
    std::string message;
    std::string text;
  } cases[] = {
      {0, "", ""},
      {6, "disk full", "TypeID: 6 Message: \"disk full\""},
      {-1, "", "TypeID: -1"},
      {1, std::string(300, 'm'), "TypeID: 1 Message: \"" + std::string(300, 'm') + "\""},
  };
  for (const auto& c : cases) {
    ErrorProto p;
    p.TypeID = c.type;
    p.Message = c.message;
    Bytes ours = *p.Marshal({});
    EXPECT_EQ(ours, protocEncode(c.text)) << c.text;
    ErrorProto back;
    ASSERT_FALSE(back.Unmarshal(ours));
    EXPECT_EQ(back.TypeID, c.type);
    EXPECT_EQ(back.Message, c.message);
  }
}
#else
TEST(ErrorProto, MatchesProtoc) { FAIL() << "protoc is missing: the setup script installs protobuf-compiler"; }
#endif

}  // namespace
}  // namespace brisk::codec::protobuf
