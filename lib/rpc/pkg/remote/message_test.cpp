#include "lib/rpc/pkg/remote/message.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/rpc/pkg/remote/trans_handler.h"

namespace brisk::remote {
namespace {

struct Args {
  int v = 0;
};

std::shared_ptr<serviceinfo::ServiceInfo> service() {
  RegisterDataType<Args>();
  auto svc = std::make_shared<serviceinfo::ServiceInfo>();
  svc->ServiceName = "Svc";
  svc->Methods["Known"] = serviceinfo::NewMethodInfo(
      nullptr, [] { return std::any(std::make_shared<Args>()); }, [] { return std::any(); }, false);
  return svc;
}

class StubCodec final : public PayloadCodec {
 public:
  convoy::Error Marshal(const convoy::Context&, Message&, ByteBuffer&) override { return {}; }
  convoy::Error Unmarshal(const convoy::Context&, Message&, ByteBuffer&) override { return {}; }
  std::string Name() const override { return "stub"; }
};

TEST(Message, NewDataMakesArgumentsOnlyWhenAbsentAndKnown) {
  auto svc = service();
  auto m = NewMessageWithNewer(svc, nullptr, MessageType::Call, RPCRole::Server);
  EXPECT_FALSE(m->NewData("Unknown"));
  EXPECT_FALSE(m->GetData().present());
  EXPECT_TRUE(m->NewData("Known"));
  auto args = m->GetData().Get<Args>();
  ASSERT_NE(args, nullptr);
  // A second NewData keeps the payload that is there.
  EXPECT_FALSE(m->NewData("Known"));
  EXPECT_EQ(m->GetData().Get<Args>(), args);
  m->Recycle();
}

TEST(Message, RecycledMessageComesBackReset) {
  auto svc = service();
  StubCodec codec;
  auto ri = rpcinfo::NewRPCInfo(nullptr, nullptr, rpcinfo::NewInvocation("Svc", "Known"), nullptr, nullptr);
  auto m = NewMessage(Data::Of(std::make_shared<Args>()), svc, ri, MessageType::Reply, RPCRole::Client);
  m->Tags()["x"] = 1;
  m->TransInfo().TransIntInfo()[3] = "caller";
  m->TransInfo().TransStrInfo()["k"] = "v";
  m->SetProtocolInfo(NewProtocolInfo(serviceinfo::Protocol::Framed, serviceinfo::PayloadCodec::Protobuf));
  m->SetPayloadLen(42);
  m->SetPayloadCodec(&codec);
  Message* raw = m.get();
  m->Recycle();

  // After the reset the message points at the empty descriptor.
  EXPECT_EQ(raw->ServiceInfo(), EmptyServiceInfo());
  EXPECT_FALSE(raw->NewData("Known"));
  EXPECT_EQ(raw->GetRPCRole(), RPCRole::None);

  // Taken again (the pool is a stack: the same record comes back).
  auto again = NewMessageWithNewer(svc, nullptr, MessageType::Call, RPCRole::Server);
  if (again.get() == raw) {
    EXPECT_FALSE(again->GetData().present());
    EXPECT_TRUE(again->Tags().empty());
    EXPECT_TRUE(again->TransInfo().TransIntInfo().empty());
    EXPECT_TRUE(again->TransInfo().TransStrInfo().empty());
    EXPECT_EQ(again->ProtocolInfo(), ProtocolInfo{});
    EXPECT_EQ(again->PayloadLen(), 0);
    EXPECT_EQ(again->PayloadCodec(), &codec);  // not part of the reset
  }
  again->SetPayloadCodec(nullptr);
  again->Recycle();
  RecycleMessage(nullptr);
}

TEST(TransInfo, PutAdoptsIntoEmptyAndMergesOtherwise) {
  auto m = NewMessage(Data(), nullptr, nullptr, MessageType::Call, RPCRole::Client);
  m->TransInfo().PutTransIntInfo(nullptr);
  EXPECT_TRUE(m->TransInfo().TransIntInfo().empty());

  StrInfo first{{"a", "1"}, {"b", "2"}};
  first.reserve(64);
  size_t buckets = first.bucket_count();
  m->TransInfo().PutTransStrInfo(&first);
  auto& own = m->TransInfo().TransStrInfo();
  EXPECT_EQ(own.size(), 2u);
  EXPECT_EQ(own.bucket_count(), buckets);  // the caller's storage was adopted
  StrInfo second{{"b", "3"}, {"c", "4"}};
  m->TransInfo().PutTransStrInfo(&second);
  EXPECT_EQ(own, (StrInfo{{"a", "1"}, {"b", "3"}, {"c", "4"}}));
  m->Recycle();
}

TEST(Message, FillSendMsgFromRecvMsgCopiesProtocolAndCodecOnly) {
  StubCodec codec;
  auto recv = NewMessageWithNewer(nullptr, nullptr, MessageType::Call, RPCRole::Server);
  recv->SetProtocolInfo(NewProtocolInfo(serviceinfo::Protocol::PlvHeaderFramed, serviceinfo::PayloadCodec::Thrift));
  recv->SetPayloadCodec(&codec);
  auto err = convoy::Error::New("boom");
  auto send = NewMessage(Data::OfError(err), nullptr, nullptr, MessageType::Exception, RPCRole::Server);
  send->TransInfo().TransStrInfo()["k"] = "v";
  FillSendMsgFromRecvMsg(*recv, *send);
  EXPECT_EQ(send->ProtocolInfo(), recv->ProtocolInfo());
  EXPECT_EQ(send->PayloadCodec(), &codec);
  EXPECT_EQ(send->MessageType(), MessageType::Exception);
  EXPECT_EQ(send->GetData().error(), err);
  EXPECT_EQ(send->TransInfo().TransStrInfo().at("k"), "v");
  recv->SetPayloadCodec(nullptr);
  send->SetPayloadCodec(nullptr);
  recv->Recycle();
  send->Recycle();
}

TEST(Data, CapabilitiesFoundFromTheRecordType) {
  struct Plain {
    convoy::Error Write(bthrift::TProtocol&) const { return {}; }
  };
  Data d = Data::Of(std::make_shared<Plain>());
  EXPECT_NE(d.ops().write, nullptr);
  EXPECT_EQ(d.ops().read, nullptr);
  EXPECT_EQ(d.ops().bLength, nullptr);
  // An any holding a type nobody registered is kept, without capabilities.
  Data opaque = Data::FromAny(std::any(42));
  EXPECT_TRUE(opaque.present());
  EXPECT_EQ(opaque.ops().write, nullptr);
  EXPECT_FALSE(Data::FromAny(std::any()).present());
  // A registered shared pointer converts with its capabilities.
  Data back = Data::FromAny(std::any(std::make_shared<Plain>()));
  EXPECT_NE(back.ops().write, nullptr);
}

}  // namespace
}  // namespace brisk::remote

namespace brisk::remote {
namespace {

// Messages, metadata records and buffers come from shared pools; many tasks
// take and return them at once (run under ThreadSanitizer).
TEST(Pools, ServeManyThreadsAtOnce) {
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        auto m = NewMessage(Data::Of(std::make_shared<Args>()), nullptr, nullptr, MessageType::Call, RPCRole::Client);
        m->TransInfo().TransStrInfo()["k"] = std::to_string(t);
        m->Tags()["t"] = t;
        ByteBuffer* b = NewWriterBuffer(16);
        b->WriteString("abc");
        ByteBuffer* other = b->NewBuffer();
        other->WriteString("def");
        b->AppendBuffer(other);
        EXPECT_EQ(b->MallocLen(), 6);
        b->Release({});
        EXPECT_EQ(m->TransInfo().TransStrInfo().at("k"), std::to_string(t));
        m->Recycle();
      }
    });
  }
  for (auto& t : ts) t.join();
}

}  // namespace
}  // namespace brisk::remote
