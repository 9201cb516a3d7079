// Whole RPC messages through our default codec against Apache Thrift's
// binary protocol, generated code and framed transport: on the protocol
// path our call, reply and exception messages are byte for byte theirs, in
// both framings; the peer reads what our registered (fast) codec writes; we
// read the peer's messages through the fast path (framed) and the protocol
// path (bare).
#include <gtest/gtest.h>

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"
#include "lib/rpc/pkg/remote/codec/codec_test_util.h"
#include "lib/rpc/pkg/remote/codec/default_codec.h"
#include "lib/rpc/pkg/remote/codec/thrift/thrift_codec.h"
#include "lib/rpc/pkg/remote/payload_codec_registry.h"
#include "lib/rpc/pkg/remote/trans_error.h"
#include "peer/MonitorService.h"
#include "tests/thrift_interop/monitor_samples.h"

namespace convoy::tests {
namespace {

namespace remote = ::brisk::remote;
namespace codec = ::brisk::codec;
using apache::thrift::TApplicationException;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TMessageType;
using apache::thrift::transport::TFramedTransport;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TTransport;
using brisk::serviceinfo::PayloadCodec;
using brisk::serviceinfo::Protocol;
using codec::testutil::Bytes;

constexpr const char* kMethod = "GetTransferContent";
constexpr int32_t kSeq = 0x1234567;

// The peer writes one message of any kind, framed or bare.
template <typename WriteBody>
Bytes peerMessage(bool framed, TMessageType type, WriteBody body) {
  auto mem = std::make_shared<TMemoryBuffer>();
  std::shared_ptr<TTransport> trans = mem;
  if (framed) trans = std::make_shared<TFramedTransport>(mem);
  TBinaryProtocol proto(trans);
  proto.writeMessageBegin(kMethod, type, kSeq);
  body(proto);
  proto.writeMessageEnd();
  trans->flush();
  std::string s = mem->getBufferAsString();
  return Bytes(s.begin(), s.end());
}

// The peer reads one message: checks its header and hands the body to `read`.
template <typename ReadBody>
void peerRead(const Bytes& b, bool framed, TMessageType want, ReadBody read) {
  Bytes copy = b;
  auto mem = std::make_shared<TMemoryBuffer>(copy.data(), uint32_t(copy.size()));
  std::shared_ptr<TTransport> trans = mem;
  if (framed) trans = std::make_shared<TFramedTransport>(mem);
  TBinaryProtocol proto(trans);
  std::string name;
  TMessageType type;
  int32_t seq = 0;
  proto.readMessageBegin(name, type, seq);
  EXPECT_EQ(name, kMethod);
  EXPECT_EQ(type, want);
  EXPECT_EQ(seq, kSeq);
  read(proto);
  proto.readMessageEnd();
  trans->readEnd();
  EXPECT_EQ(mem->available_read(), 0u);
}

// Our plain bytes of a record, read by the peer: the same values in its types.
template <typename Peer, typename M>
Peer asPeer(const M& m) {
  brisk::bthrift::MemoryProtocol p;
  EXPECT_FALSE(m.Write(p));
  Bytes b = p.Bytes();
  auto mem = std::make_shared<TMemoryBuffer>(b.data(), uint32_t(b.size()));
  TBinaryProtocol proto(mem);
  Peer x;
  x.read(&proto);
  return x;
}

class CodecInterop : public ::testing::Test {
 protected:
  void SetUp() override { remote::PutPayloadCode(PayloadCodec::Thrift, codec::thrift::NewThriftCodec()); }

  remote::MessagePtr outgoing(remote::Data d, remote::MessageType t, remote::RPCRole role, bool framed,
                              remote::PayloadCodec* pc) {
    auto m = remote::NewMessage(std::move(d), svc_, codec::testutil::clientInfo(kMethod, kSeq), t, role);
    m->SetPayloadCodec(pc);
    m->SetProtocolInfo(remote::NewProtocolInfo(framed ? Protocol::Framed : Protocol::PurePayload, PayloadCodec::Thrift));
    return m;
  }
  Bytes encode(remote::Message& m) { return *codec::testutil::encode(*codec_, m); }

  std::shared_ptr<const brisk::serviceinfo::ServiceInfo> svc_ = MonitorServiceForTests();
  std::shared_ptr<codec::DefaultCodec> codec_ = codec::NewDefaultCodec();
  std::shared_ptr<codec::thrift::ThriftCodec> protocolPath_ = codec::thrift::NewThriftCodecWithConfig(0);
};

TEST_F(CodecInterop, CallsAndRepliesAreTheirsByteForByte) {
  Rng rng(77);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    auto args = std::make_shared<monitor::MonitorServiceGetTransferContentArgs>();
    args->Req = RandomWorkRequest(rng);
    auto result = std::make_shared<monitor::MonitorServiceGetTransferContentResult>();
    if (round % 3) result->Success = RandomReply(rng, round % 5 * 3);
    auto peerArgs = asPeer<thriftpeer::MonitorService_GetTransferContent_args>(*args);
    auto peerResult = asPeer<thriftpeer::MonitorService_GetTransferContent_result>(*result);

    for (bool framed : {false, true}) {
      SCOPED_TRACE(framed ? "framed" : "bare");
      // Protocol path: the very bytes the peer writes.
      auto call = outgoing(remote::Data::Of(args), remote::MessageType::Call, remote::RPCRole::Client, framed,
                           protocolPath_.get());
      Bytes ourCall = encode(*call);
      Bytes theirCall = peerMessage(framed, apache::thrift::protocol::T_CALL, [&](TBinaryProtocol& p) { peerArgs.write(&p); });
      EXPECT_EQ(ourCall, theirCall);
      auto reply = outgoing(remote::Data::Of(result), remote::MessageType::Reply, remote::RPCRole::Server, framed,
                            protocolPath_.get());
      Bytes ourReply = encode(*reply);
      Bytes theirReply =
          peerMessage(framed, apache::thrift::protocol::T_REPLY, [&](TBinaryProtocol& p) { peerResult.write(&p); });
      EXPECT_EQ(ourReply, theirReply);

      // The registered codec writes through the fast path; the peer reads it.
      auto fastCall = outgoing(remote::Data::Of(args), remote::MessageType::Call, remote::RPCRole::Client, framed, nullptr);
      peerRead(encode(*fastCall), framed, apache::thrift::protocol::T_CALL, [&](TBinaryProtocol& p) {
        thriftpeer::MonitorService_GetTransferContent_args got;
        got.read(&p);
        EXPECT_TRUE(got == peerArgs);
      });
      auto fastReply = outgoing(remote::Data::Of(result), remote::MessageType::Reply, remote::RPCRole::Server, framed, nullptr);
      peerRead(encode(*fastReply), framed, apache::thrift::protocol::T_REPLY, [&](TBinaryProtocol& p) {
        thriftpeer::MonitorService_GetTransferContent_result got;
        got.read(&p);
        EXPECT_TRUE(got == peerResult);
      });

      // We read the peer's messages: framed through the fast reader, bare
      // value by value.
      auto server = remote::NewMessageWithNewer(svc_, codec::testutil::serverInfo(), remote::MessageType::Call,
                                                remote::RPCRole::Server);
      server->SetPayloadCodec(nullptr);
      ASSERT_FALSE(codec::testutil::decode(*codec_, *server, theirCall));
      EXPECT_EQ(server->RPCInfo()->Invocation()->SeqID(), kSeq);
      EXPECT_TRUE(server->GetData().Get<monitor::MonitorServiceGetTransferContentArgs>()->DeepEqual(args.get()));
      auto back = std::make_shared<monitor::MonitorServiceGetTransferContentResult>();
      auto client = outgoing(remote::Data::Of(back), remote::MessageType::Reply, remote::RPCRole::Client, framed, nullptr);
      ASSERT_FALSE(codec::testutil::decode(*codec_, *client, theirReply));
      EXPECT_TRUE(back->DeepEqual(result.get()));
      for (auto* m : {&call, &reply, &fastCall, &fastReply, &server, &client}) {
        (*m)->SetPayloadCodec(nullptr);
        (*m)->Recycle();
      }
    }
  }
}

TEST_F(CodecInterop, ExceptionsAreApplicationExceptions) {
  const struct {
    convoy::Error err;
    int type;
    std::string text;
  } cases[] = {
      {remote::NewTransErrorWithMsg(remote::kUnknownMethod, "unknown method Frob"), 1, "unknown method Frob"},
      {remote::NewTransErrorWithMsg(remote::kInternalError, ""), 6, "unknown internal error"},
      {convoy::Error::New("database is gone"), 6, "database is gone"},
  };
  for (const auto& c : cases) {
    for (bool framed : {false, true}) {
      SCOPED_TRACE(c.text + (framed ? " framed" : " bare"));
      TApplicationException theirs(TApplicationException::TApplicationExceptionType(c.type), c.text);
      Bytes theirBytes = peerMessage(framed, apache::thrift::protocol::T_EXCEPTION,
                                     [&](TBinaryProtocol& p) { theirs.write(&p); });
      for (remote::PayloadCodec* pc : {static_cast<remote::PayloadCodec*>(protocolPath_.get()),
                                       static_cast<remote::PayloadCodec*>(nullptr)}) {
        auto m = outgoing(remote::Data::OfError(c.err), remote::MessageType::Exception, remote::RPCRole::Server, framed, pc);
        Bytes ours = encode(*m);
        EXPECT_EQ(ours, theirBytes);
        peerRead(ours, framed, apache::thrift::protocol::T_EXCEPTION, [&](TBinaryProtocol& p) {
          TApplicationException got;
          got.read(&p);
          EXPECT_EQ(int(got.getType()), c.type);
          EXPECT_EQ(std::string(got.what()), c.text);
        });
        m->SetPayloadCodec(nullptr);
        m->Recycle();
      }
      // Theirs reaches our caller as a transport error of that type.
      auto client = outgoing(remote::Data::Of(std::make_shared<monitor::MonitorServiceGetTransferContentResult>()),
                             remote::MessageType::Reply, remote::RPCRole::Client, framed, nullptr);
      convoy::Error got = codec::testutil::decode(*codec_, *client, theirBytes);
      EXPECT_EQ(remote::TransErrorTypeID(got), c.type);
      EXPECT_EQ(got.Text(), c.text);
      client->Recycle();
    }
  }
}

}  // namespace
}  // namespace convoy::tests
