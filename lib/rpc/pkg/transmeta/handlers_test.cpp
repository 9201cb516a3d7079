#include "lib/rpc/pkg/transmeta/handlers.h"

#include <gtest/gtest.h>

#include "lib/basekit/metainfo.h"
#include "lib/rpc/pkg/localsession/ctx_keys.h"
#include "lib/rpc/pkg/remote/codec/codec_test_util.h"
#include "lib/rpc/pkg/remote/codec/default_codec.h"
#include "lib/rpc/pkg/remote/codec/plv_header.h"
#include "lib/rpc/pkg/remote/codec/thrift/thrift_codec.h"
#include "lib/rpc/pkg/remote/payload_codec_registry.h"
#include "lib/rpc/pkg/remoteinfo/remote_info.h"
#include "tests/thrift_interop/monitor_samples.h"

namespace brisk::transmeta {
namespace {

using namespace std::chrono_literals;
using codec::IntKey;
using remote::MessageType;
using remote::RPCRole;
using serviceinfo::Protocol;

struct Call {
  std::shared_ptr<rpcinfo::RPCInfo> ri;
  remote::MessagePtr msg;
};

// A client call of GetTransferContent with the PlvHeader bit; the callee is a
// remote-information record.
Call clientCall(Protocol tp, bool lockTimeout) {
  auto cfg = rpcinfo::NewRPCConfig();
  auto mcfg = rpcinfo::AsMutableRPCConfig(cfg);
  (void)mcfg->SetRPCTimeout(2500ms);
  if (lockTimeout) mcfg->LockConfig(rpcinfo::kBitRPCTimeout);
  rpcinfo::EndpointBasicInfo callee{"MonitorService", "GetTransferContent", std::nullopt};
  auto to = remoteinfo::NewRemoteInfo(&callee, "GetTransferContent");
  auto ri = rpcinfo::NewRPCInfo(rpcinfo::NewEndpointInfo("executor", "Run", std::nullopt, std::nullopt), to,
                                rpcinfo::NewInvocation("MonitorService", "GetTransferContent"), cfg,
                                rpcinfo::NewRPCStats());
  auto args = std::make_shared<monitor::MonitorServiceGetTransferContentArgs>();
  args->Req = std::make_shared<monitor::GetTransferContentReq>();
  auto m = remote::NewMessage(remote::Data::Of(args), convoy::tests::MonitorServiceForTests(), ri, MessageType::Call,
                              RPCRole::Client);
  m->SetPayloadCodec(nullptr);
  m->SetProtocolInfo(remote::NewProtocolInfo(tp, serviceinfo::PayloadCodec::Thrift));
  return {ri, m};
}

// The request as the server reads it: frame, then the two server handlers.
std::pair<convoy::Context, remote::MessagePtr> serve(const convoy::Context& clientCtx, Call& c) {
  auto [cctx, werr] = ClientPlvHeaderHandler()->WriteMeta(clientCtx, *c.msg);
  EXPECT_FALSE(werr);
  auto codecImpl = codec::NewDefaultCodec();
  auto bytes = codec::testutil::encode(*codecImpl, *c.msg);
  EXPECT_TRUE(bytes);
  auto r = remote::NewMessageWithNewer(convoy::tests::MonitorServiceForTests(), codec::testutil::serverInfo(),
                                       MessageType::Call, RPCRole::Server);
  r->SetPayloadCodec(nullptr);
  EXPECT_FALSE(codec::testutil::decode(*codecImpl, *r, *bytes));
  convoy::Context ctx = convoy::Background();
  std::tie(ctx, werr) = MetainfoServerHandler()->ReadMeta(ctx, *r);
  std::tie(ctx, werr) = ServerPlvHeaderHandler()->ReadMeta(ctx, *r);
  return {ctx, r};
}

class TransMeta : public ::testing::Test {
 protected:
  void SetUp() override {
    remote::PutPayloadCode(serviceinfo::PayloadCodec::Thrift, codec::thrift::NewThriftCodec());
  }
};

TEST_F(TransMeta, ClientKeysFollowTheCall) {
  auto c = clientCall(Protocol::PlvHeader, true);
  auto ctx = convoy::WithValue(convoy::Background(), "K_LOGID", std::any(std::string("logid-1")));
  ClientPlvHeaderHandler()->WriteMeta(ctx, *c.msg);
  const auto& h = c.msg->TransInfo().TransIntInfo();
  EXPECT_EQ(h.at(IntKey::TransportType), "unframed");
  EXPECT_EQ(h.at(IntKey::LogID), "logid-1");
  EXPECT_EQ(h.at(IntKey::SourceService), "executor");
  EXPECT_EQ(h.at(IntKey::SourceCluster), "default");
  EXPECT_EQ(h.at(IntKey::DestinationService), "MonitorService");
  EXPECT_EQ(h.at(IntKey::DestinationMethod), "GetTransferContent");
  EXPECT_EQ(h.at(IntKey::Env), "prod");
  EXPECT_EQ(h.at(IntKey::RequestTimeout), "2500");
  EXPECT_EQ(h.count(IntKey::ConnectTimeout), 0u);  // not locked
  EXPECT_EQ(h.count(IntKey::StressTag), 0u);
  EXPECT_EQ(h.at(IntKey::MsgType), "1");
  EXPECT_EQ(h.at(IntKey::MeshFilterType), "3");

  auto unlocked = clientCall(Protocol::PlvHeaderFramed, false);
  ClientPlvHeaderHandler()->WriteMeta(convoy::Background(), *unlocked.msg);
  EXPECT_EQ(unlocked.msg->TransInfo().TransIntInfo().count(IntKey::RequestTimeout), 0u);
  EXPECT_EQ(unlocked.msg->TransInfo().TransIntInfo().at(IntKey::TransportType), "framed");

  // Without the PlvHeader bit nothing is written.
  auto bare = clientCall(Protocol::Framed, true);
  ClientPlvHeaderHandler()->WriteMeta(ctx, *bare.msg);
  EXPECT_TRUE(bare.msg->TransInfo().TransIntInfo().empty());
}

TEST_F(TransMeta, ServerLearnsTheCallerAndKeepsOrMakesTheLogID) {
  auto c = clientCall(Protocol::PlvHeader, true);
  auto clientCtx = localsession::NewCtxWithEnv(convoy::Background(), "lane-7");
  clientCtx = convoy::WithValue(clientCtx, "K_LOGID", std::any(std::string("from-caller")));
  auto [ctx, r] = serve(clientCtx, c);
  EXPECT_EQ(ctx.StringValue("K_LOGID"), "from-caller");
  EXPECT_EQ(localsession::GetEnvFromCtx(ctx, ""), "lane-7");
  EXPECT_EQ(r->RPCInfo()->From()->ServiceName(), "executor");

  // No log id from the caller: one is made.
  auto c2 = clientCall(Protocol::PlvHeader, true);
  auto [ctx2, r2] = serve(convoy::Background(), c2);
  EXPECT_FALSE(ctx2.StringValue("K_LOGID").empty());
  EXPECT_EQ(localsession::GetEnvFromCtx(ctx2, ""), "prod");

  // The reply carries its message type and the processing time back.
  auto reply = remote::NewMessage(remote::Data(), nullptr, r2->RPCInfo(), MessageType::Reply, RPCRole::Server);
  remote::FillSendMsgFromRecvMsg(*r2, *reply);
  auto [wctx, werr] = ServerPlvHeaderHandler()->WriteMeta(ctx2, *reply);
  MetainfoServerHandler()->WriteMeta(wctx, *reply);
  EXPECT_EQ(reply->TransInfo().TransIntInfo().at(IntKey::MsgType), "2");
  EXPECT_EQ(reply->TransInfo().TransStrInfo().count("K_ProcessAtTime"), 1u);
  for (auto& m : {c.msg, c2.msg, r, r2, reply}) m->Recycle();
}

TEST_F(TransMeta, NilCallerServiceBecomesNone) {
  auto c = clientCall(Protocol::PlvHeader, false);
  ClientPlvHeaderHandler()->WriteMeta(convoy::Background(), *c.msg);
  c.msg->TransInfo().TransIntInfo()[IntKey::SourceService] = "-";
  auto r = remote::NewMessageWithNewer(convoy::tests::MonitorServiceForTests(), codec::testutil::serverInfo(),
                                       MessageType::Call, RPCRole::Server);
  r->SetProtocolInfo(c.msg->ProtocolInfo());
  r->TransInfo().TransIntInfo() = c.msg->TransInfo().TransIntInfo();
  ServerPlvHeaderHandler()->ReadMeta(convoy::Background(), *r);
  EXPECT_EQ(r->RPCInfo()->From()->ServiceName(), "none");
  c.msg->Recycle();
  r->Recycle();
}

TEST_F(TransMeta, ClientReadsTheCalleeFactsFromTheReply) {
  auto c = clientCall(Protocol::PlvHeader, false);
  auto reply = remote::NewMessage(remote::Data(), nullptr, c.ri, MessageType::Reply, RPCRole::Client);
  reply->SetProtocolInfo(c.msg->ProtocolInfo());
  reply->TransInfo().TransStrInfo() = {{"rip", "10.1.2.3:8888"}, {"tc", "blue"}, {"crrst", "1"}};
  auto ctx = basekit::metainfo::WithBackwardValues(convoy::Background());
  ClientPlvHeaderHandler()->ReadMeta(ctx, *reply);
  auto to = c.ri->To();
  EXPECT_EQ(basekit::metainfo::RecvBackwardValue(ctx, "remoteAddr").first, "10.1.2.3:8888");
  EXPECT_EQ(to->Tag("cluster").first, "blue");
  EXPECT_TRUE(to->Tag("idc").second);  // from the host lookup ("-" for an unknown segment)
  EXPECT_EQ(to->Tag("crrst").first, "1");
  // The caller hears the callee's address as a backward value.
  c.msg->Recycle();
  reply->Recycle();
}

TEST(LogID, PresentWinsThenReceivedThenNew) {
  auto have = convoy::WithValue(convoy::Background(), "K_LOGID", std::any(std::string("mine")));
  EXPECT_EQ(checkOrGenLogID(have, "theirs").StringValue("K_LOGID"), "mine");
  EXPECT_EQ(checkOrGenLogID(convoy::Background(), "theirs").StringValue("K_LOGID"), "theirs");
  EXPECT_EQ(checkOrGenLogID(convoy::Background(), "").StringValue("K_LOGID").substr(0, 2), "02");
  EXPECT_TRUE(IsNilServiceName("-"));
  EXPECT_FALSE(IsNilServiceName("svc"));
}

}  // namespace
}  // namespace brisk::transmeta
