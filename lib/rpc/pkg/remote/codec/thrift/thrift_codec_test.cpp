#include "lib/rpc/pkg/remote/codec/thrift/thrift_codec.h"

#include <gtest/gtest.h>

#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"
#include "lib/rpc/pkg/remote/codec/codec_test_util.h"
#include "lib/rpc/pkg/remote/codec/perrors/perrors.h"
#include "lib/rpc/pkg/remote/codec/thrift/binary_protocol.h"
#include "lib/rpc/pkg/remote/trans_error.h"
#include "tests/thrift_interop/monitor_samples.h"

namespace brisk::codec::thrift {
namespace {

using namespace testutil;
using remote::Data;
using remote::MessageType;
using remote::RPCRole;

// A record with both codecs that counts which one ran; its body is 10 bytes.
struct Counted {
  int fastReads = 0, plainReads = 0;
  int BLength() const { return 10; }
  int FastWriteNocopy(bthrift::WBuf b, bthrift::BinaryWriter*) const {
    std::fill(b.begin(), b.begin() + 10, uint8_t(0xAA));
    return 10;
  }
  bthrift::ReadStatus FastRead(bthrift::RBuf b) {
    ++fastReads;
    return {int(b.size()), {}};
  }
  convoy::Error Write(bthrift::TProtocol& p) const {
    CONVOY_TRY(p.WriteI64(-1));
    return p.WriteI16(-1);
  }
  convoy::Error Read(bthrift::TProtocol& p) {
    ++plainReads;
    int64_t a;
    int16_t b;
    CONVOY_TRY(p.ReadI64(a));
    return p.ReadI16(b);
  }
};

// A buffer that counts Mallocs on the way to a default buffer.
class CountingBuffer final : public remote::ByteBuffer {
 public:
  CountingBuffer() : in_(remote::NewWriterBuffer(0)) {}
  ~CountingBuffer() override { in_->Release({}); }
  convoy::Error AppendBuffer(ByteBuffer* o) override { return in_->AppendBuffer(o); }
  convoy::Result<std::vector<uint8_t>> Bytes() override { return in_->Bytes(); }
  convoy::Error Flush() override { return in_->Flush(); }
  convoy::Result<std::span<uint8_t>> Malloc(int n) override {
    mallocs.push_back(n);
    return in_->Malloc(n);
  }
  int MallocLen() override { return in_->MallocLen(); }
  ByteBuffer* NewBuffer() override { return in_->NewBuffer(); }
  convoy::Result<std::span<uint8_t>> Next(int n) override { return in_->Next(n); }
  convoy::Result<std::span<uint8_t>> Peek(int n) override { return in_->Peek(n); }
  std::pair<int, convoy::Error> Read(std::span<uint8_t> p) override { return in_->Read(p); }
  convoy::Result<std::vector<uint8_t>> ReadBinary(int n) override { return in_->ReadBinary(n); }
  int ReadLen() override { return in_->ReadLen(); }
  convoy::Result<std::string> ReadString(int n) override { return in_->ReadString(n); }
  int ReadableLen() override { return in_->ReadableLen(); }
  convoy::Error Release(const convoy::Error&) override { return {}; }
  convoy::Error Skip(int n) override { return in_->Skip(n); }
  std::pair<int, convoy::Error> Write(std::span<const uint8_t> p) override { return in_->Write(p); }
  std::pair<int, convoy::Error> WriteBinary(std::span<const uint8_t> p) override { return in_->WriteBinary(p); }
  std::pair<int, convoy::Error> WriteString(std::string_view s) override { return in_->WriteString(s); }
  std::vector<int> mallocs;

 private:
  ByteBuffer* in_;
};

remote::MessagePtr msgOf(Data d, MessageType t, RPCRole role, const std::string& method = "Ping", int32_t seq = 7) {
  auto m = remote::NewMessage(std::move(d), nullptr, clientInfo(method, seq), t, role);
  m->SetPayloadCodec(nullptr);
  return m;
}

convoy::Result<Bytes> marshal(ThriftCodec& c, remote::Message& m) {
  CountingBuffer out;
  CONVOY_TRY(c.Marshal(convoy::Background(), m, out));
  return out.Bytes();
}

// Reads bytes with a given payload length (0: unknown) as a client reply.
convoy::Error unmarshal(ThriftCodec& c, remote::Message& m, const Bytes& b, int64_t payloadLen) {
  tidewheel::LinkBuffer lb;
  lb.WriteBinary(b);
  lb.Flush();
  remote::ByteBuffer* in = remote::NewReaderByteBuffer(&lb);
  m.SetPayloadLen(payloadLen);
  convoy::Error e = c.Unmarshal(convoy::Background(), m, *in);
  in->Release({});
  return e;
}

TEST(ThriftCodec, FastWriteIsOneMallocOfTheExactSize) {
  auto codec = NewThriftCodec();
  auto m = msgOf(Data::Of(std::make_shared<Counted>()), MessageType::Reply, RPCRole::Server);
  CountingBuffer out;
  ASSERT_FALSE(codec->Marshal(convoy::Background(), *m, out));
  EXPECT_EQ(out.mallocs, std::vector<int>{26});
  auto b = *out.Bytes();
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 16), hex("80010002 00000004 50696E67 00000007"));
  m->Recycle();
}

TEST(ThriftCodec, ProtocolPathAndFastPathAgree) {
  // The fast writer puts fixed-width fields first, so the bytes may be
  // ordered differently; both read back, through both readers, as the same.
  convoy::tests::Rng rng(3);
  for (int i = 0; i < 20; ++i) {
    auto result = std::make_shared<monitor::MonitorServiceGetTransferContentResult>();
    result->Success = convoy::tests::RandomReply(rng);
    for (int writer : {0, kFastWrite}) {
      auto w = msgOf(Data::Of(result), MessageType::Reply, RPCRole::Server, "GetTransferContent");
      auto bytes = marshal(*NewThriftCodecWithConfig(writer), *w);
      ASSERT_TRUE(bytes);
      w->Recycle();
      for (int64_t len : {int64_t(0), int64_t(bytes->size())}) {
        auto got = std::make_shared<monitor::MonitorServiceGetTransferContentResult>();
        auto r = msgOf(Data::Of(got), MessageType::Reply, RPCRole::Client, "GetTransferContent");
        ASSERT_FALSE(unmarshal(*NewThriftCodec(), *r, *bytes, len));
        EXPECT_TRUE(got->DeepEqual(result.get()));
        r->Recycle();
      }
    }
  }
}

TEST(ThriftCodec, ExceptionRepliesCarryAnApplicationException) {
  auto codec = NewThriftCodec();
  const struct {
    convoy::Error err;
    int32_t type;
    std::string text;
  } cases[] = {
      {remote::NewTransErrorWithMsg(remote::kUnknownMethod, ""), 1, "unknown method"},
      {remote::NewTransErrorWithMsg(remote::kBadSequenceID, "late"), 4, "late"},
      {convoy::Error::New("disk full"), 6, "disk full"},
  };
  for (const auto& c : cases) {
    auto m = msgOf(Data::OfError(c.err), MessageType::Exception, RPCRole::Server);
    auto b = marshal(*codec, *m);
    ASSERT_TRUE(b);
    Bytes want = hex("80010003 00000004 50696E67 00000007 0B0001");
    Bytes len = {0, 0, 0, uint8_t(c.text.size())};
    want = cat(cat(want, len), Bytes(c.text.begin(), c.text.end()));
    want = cat(want, hex("080002"));
    want = cat(want, Bytes{0, 0, 0, uint8_t(c.type), 0});
    EXPECT_EQ(*b, want) << c.text;

    // And back on the client: a transport error of that type and text.
    auto reply = msgOf(Data(), MessageType::Reply, RPCRole::Client, "Other", 99);
    convoy::Error got = unmarshal(*codec, *reply, *b, int64_t(b->size()));
    EXPECT_EQ(remote::TransErrorTypeID(got), c.type);
    EXPECT_EQ(got.Text(), c.text);
    m->Recycle();
    reply->Recycle();
  }
  auto notErr = msgOf(Data::Of(std::make_shared<Counted>()), MessageType::Exception, RPCRole::Server);
  EXPECT_EQ(marshal(*codec, *notErr).error().Text(), "exception relay need error type data");
  notErr->Recycle();

  // Type 5 without a message reads as its default text.
  auto reply = msgOf(Data(), MessageType::Reply, RPCRole::Client);
  auto missing = hex("80010003 00000004 50696E67 00000007 08000200000005 00");
  convoy::Error got = unmarshal(*codec, *reply, missing, 0);
  EXPECT_EQ(got.Text(), "missing result");
  EXPECT_EQ(remote::TransErrorTypeID(got), 5);
  reply->Recycle();
}

TEST(ThriftCodec, UnknownPayloadLengthReadsValueByValue) {
  auto codec = NewThriftCodec();
  auto w = msgOf(Data::Of(std::make_shared<Counted>()), MessageType::Reply, RPCRole::Server);
  auto plainBytes = *marshal(*NewThriftCodecWithConfig(0), *w);
  w->Recycle();
  for (int64_t len : {int64_t(0), int64_t(plainBytes.size())}) {
    auto rec = std::make_shared<Counted>();
    auto m = msgOf(Data::Of(rec), MessageType::Reply, RPCRole::Client);
    ASSERT_FALSE(unmarshal(*codec, *m, plainBytes, len));
    EXPECT_EQ(rec->plainReads, len == 0 ? 1 : 0);
    EXPECT_EQ(rec->fastReads, len == 0 ? 0 : 1);
    m->Recycle();
  }
}

TEST(ThriftCodec, EmptyMethodNameWritesNothing) {
  auto m = remote::NewMessage(Data::Of(std::make_shared<Counted>()), nullptr, clientInfo("", 1), MessageType::Call,
                              RPCRole::Client);
  CountingBuffer out;
  EXPECT_EQ(NewThriftCodec()->Marshal(convoy::Background(), *m, out).Text(), "empty methodName in thrift Marshal");
  EXPECT_TRUE(out.mallocs.empty());
  m->Recycle();
}

TEST(ThriftCodec, RecordWithoutCodecsIsRefused) {
  struct Nothing {};
  auto m = msgOf(Data::Of(std::make_shared<Nothing>()), MessageType::Call, RPCRole::Client);
  auto e = marshal(*NewThriftCodec(), *m);
  EXPECT_EQ(e.error().Text(), "encode failed, codec msg type not match with thriftCodec");
  EXPECT_EQ(remote::TransErrorTypeID(e.error()), remote::kInvalidProtocol);
  m->Recycle();
}

TEST(ThriftCodec, HostileLengthsFailWithoutTrustingThem) {
  auto codec = NewThriftCodec();
  // A framed payload shorter than its own message header.
  {
    auto m = msgOf(Data::Of(std::make_shared<Counted>()), MessageType::Reply, RPCRole::Client);
    Bytes b = hex("80010002 00000004 50696E67 00000007 00");
    convoy::Error e = unmarshal(*codec, *m, b, 8);
    EXPECT_TRUE(perrors::IsProtocolError(e)) << e.Text();
    EXPECT_EQ(perrors::TypeId(e), perrors::InvalidData);
    m->Recycle();
  }
  // A bare payload whose string announces 2^31-1 bytes: refused on the length.
  {
    auto args = std::make_shared<monitor::MonitorServiceGetTransferContentArgs>();
    auto m = msgOf(Data::Of(args), MessageType::Reply, RPCRole::Client, "GetTransferContent");
    Bytes b = cat(hex("80010002 00000012"), Bytes{'G', 'e', 't', 'T', 'r', 'a', 'n', 's', 'f', 'e', 'r', 'C', 'o', 'n', 't', 'e', 'n', 't'});
    b = cat(b, hex("00000007 0C0001 0B0001 7FFFFFFF"));
    convoy::Error e = unmarshal(*codec, *m, b, 0);
    EXPECT_TRUE(e.Text().find("the string size greater than buf length") != std::string::npos) << e.Text();
    m->Recycle();
  }
  // Inside a known payload length a string may not run past the payload.
  {
    tidewheel::LinkBuffer lb;
    lb.WriteBinary(hex("00000010 41414141 41414141 41414141 41414141"));
    lb.Flush();
    remote::ByteBuffer* in = remote::NewReaderByteBuffer(&lb);
    BinaryProtocol* p = NewBinaryProtocol(in, 8);
    std::string s;
    EXPECT_EQ(p->ReadString(s).Text(), "[ReadString] the string size greater than buf length");
    EXPECT_EQ(p->RemainingBytes(), 4);
    p->Recycle();
    in->Release({});
  }
}

TEST(BinaryProtocol, ReadsWhatTheMemoryProtocolWrites) {
  bthrift::MemoryProtocol mem;
  mem.WriteMessageBegin("Ping", 1, 3);
  mem.WriteFieldBegin("", bthrift::LIST, 1);
  mem.WriteListBegin(bthrift::STRING, 2);
  mem.WriteString("a");
  mem.WriteBinary("bc");
  mem.WriteMapBegin(bthrift::I32, bthrift::DOUBLE, 1);
  mem.WriteI32(5);
  mem.WriteDouble(2.5);
  mem.WriteBool(true);
  mem.WriteFieldStop();
  tidewheel::LinkBuffer lb;
  lb.WriteBinary(mem.Bytes());
  lb.Flush();
  remote::ByteBuffer* in = remote::NewReaderByteBuffer(&lb);
  BinaryProtocol* p = NewBinaryProtocol(in);
  std::string name, s1, s2;
  int32_t type, seq, n, k;
  bthrift::TType t, kt, vt;
  int16_t id;
  double d;
  bool flag;
  ASSERT_FALSE(p->ReadMessageBegin(name, type, seq));
  EXPECT_EQ(name, "Ping");
  ASSERT_FALSE(p->ReadFieldBegin(name, t, id));
  EXPECT_EQ(id, 1);
  ASSERT_FALSE(p->ReadListBegin(t, n));
  ASSERT_FALSE(p->ReadString(s1));
  ASSERT_FALSE(p->ReadBinary(s2));
  EXPECT_EQ(s1 + s2, "abc");
  ASSERT_FALSE(p->ReadMapBegin(kt, vt, n));
  ASSERT_FALSE(p->ReadI32(k));
  ASSERT_FALSE(p->ReadDouble(d));
  EXPECT_EQ(d, 2.5);
  ASSERT_FALSE(p->ReadBool(flag));
  EXPECT_TRUE(flag);
  ASSERT_FALSE(p->ReadFieldBegin(name, t, id));
  EXPECT_EQ(t, bthrift::STOP);
  p->Recycle();
  in->Release({});

  // Versions and negative sizes.
  const struct {
    Bytes b;
    std::string text;
  } bad[] = {
      {hex("00000005"), "Missing version in ReadMessageBegin"},
      {hex("00000000"), "Bad version in ReadMessageBegin"},
      {hex("80020001"), "Bad version in ReadMessageBegin"},
  };
  for (const auto& c : bad) {
    tidewheel::LinkBuffer l;
    l.WriteBinary(c.b);
    l.Flush();
    remote::ByteBuffer* i = remote::NewReaderByteBuffer(&l);
    BinaryProtocol* q = NewBinaryProtocol(i);
    convoy::Error e = q->ReadMessageBegin(name, type, seq);
    EXPECT_EQ(e.Text(), c.text);
    EXPECT_EQ(perrors::TypeId(e), perrors::BadVersion);
    q->Recycle();
    i->Release({});
  }
  tidewheel::LinkBuffer l;
  l.WriteBinary(hex("0FFFFFFFFF"));
  l.Flush();
  remote::ByteBuffer* i = remote::NewReaderByteBuffer(&l);
  BinaryProtocol* q = NewBinaryProtocol(i);
  EXPECT_EQ(q->ReadListBegin(t, n), perrors::InvalidDataLength());
  q->Recycle();
  i->Release({});
}

TEST(BinaryProtocol, SkipHasADepthBudget) {
  auto nested = [](int depth) {
    Bytes b;
    // The outer list's header, then depth-1 nested lists of one element.
    for (int i = 0; i < depth - 1; ++i) b = cat(b, hex("0F 00000001"));
    return cat(b, hex("08 00000000"));  // innermost: an empty list of i32
  };
  for (int depth : {60, 70}) {
    tidewheel::LinkBuffer l;
    l.WriteBinary(nested(depth));
    l.Flush();
    remote::ByteBuffer* i = remote::NewReaderByteBuffer(&l);
    BinaryProtocol* q = NewBinaryProtocol(i);
    convoy::Error e = q->Skip(bthrift::LIST);
    if (depth == 60) {
      EXPECT_FALSE(e) << e.Text();
      EXPECT_FALSE(q->Commit());  // reads are taken from the buffer when committed
      EXPECT_EQ(i->ReadableLen(), 0);
      EXPECT_EQ(i->ReadLen(), 300);
    } else {
      EXPECT_EQ(e.Text(), "depth limit exceeded");
    }
    q->Recycle();
    i->Release({});
  }
}

}  // namespace
}  // namespace brisk::codec::thrift
