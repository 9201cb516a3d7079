// PlvHeader metadata between our own client and server: both pipelines carry
// the trans-meta handler with the metainfo and PlvHeader handlers, so the
// server sees the caller, its environment and log id, and only the locked
// time-outs travel.
#include <gtest/gtest.h>

#include <mutex>

#include "idl/convoy/monitorservice/monitor_service.h"
#include "lib/rpc/pkg/localsession/ctx_keys.h"
#include "lib/rpc/pkg/remote/bound/bound.h"
#include "lib/rpc/pkg/remote/codec/default_codec.h"
#include "lib/rpc/pkg/remote/codec/plv_header.h"
#include "lib/rpc/pkg/remote/codec/thrift/thrift_codec.h"
#include "lib/rpc/pkg/remote/connpool/pools.h"
#include "lib/rpc/pkg/remote/payload_codec_registry.h"
#include "lib/rpc/pkg/remote/remotecli/client.h"
#include "lib/rpc/pkg/remote/remotesvr/server.h"
#include "lib/rpc/pkg/remote/trans/tidewheel/binding.h"
#include "lib/rpc/pkg/remote/trans_pipeline.h"
#include "lib/rpc/pkg/transmeta/handlers.h"

namespace convoy::tests {
namespace {

using namespace std::chrono_literals;
namespace remote = ::brisk::remote;
namespace rpcinfo = ::brisk::rpcinfo;
namespace transmeta = ::brisk::transmeta;

// What the server saw of each call.
struct Seen {
  std::mutex mu;
  std::string logID, env, caller;
  std::map<uint16_t, std::string> keys;
};

class Impl final : public monitor::MonitorService {
 public:
  explicit Impl(Seen& s) : seen_(s) {}
  std::pair<std::shared_ptr<monitor::GetTransferContentResp>, convoy::Error> GetTransferContent(
      const convoy::Context& ctx, std::shared_ptr<monitor::GetTransferContentReq> req) override {
    std::lock_guard lock(seen_.mu);
    seen_.logID = ctx.StringValue("K_LOGID");
    seen_.env = brisk::localsession::GetEnvFromCtx(ctx, "");
    seen_.caller = rpcinfo::GetRPCInfo(ctx)->From()->ServiceName();
    auto r = monitor::NewGetTransferContentResp();
    r->Source = monitor::NewBucketInfo();
    r->Target = monitor::NewBucketInfo();
    r->SubTaskID = req->SubTaskID + 1;
    return {r, {}};
  }
  std::pair<std::shared_ptr<monitor::ReportLaunchedInfoResp>, convoy::Error> ReportLaunchedInfo(
      const convoy::Context&, std::shared_ptr<monitor::ReportLaunchedInfoReq>) override {
    return {monitor::NewReportLaunchedInfoResp(), {}};
  }
  std::pair<std::shared_ptr<monitor::ReportTransferTaskInfoResp>, convoy::Error> ReportTransferTaskInfo(
      const convoy::Context&, std::shared_ptr<monitor::ReportTransferTaskInfoReq>) override {
    return {monitor::NewReportTransferTaskInfoResp(), {}};
  }

 private:
  Seen& seen_;
};

// Records the integer keys of each request as the server receives them.
class KeyTap final : public remote::MetaHandler {
 public:
  explicit KeyTap(Seen& s) : seen_(s) {}
  remote::CtxErr ReadMeta(const convoy::Context& ctx, remote::Message& msg) override {
    std::lock_guard lock(seen_.mu);
    seen_.keys.clear();
    for (auto& [k, v] : msg.TransInfo().TransIntInfo()) seen_.keys[k] = v;
    return {ctx, {}};
  }
  remote::CtxErr WriteMeta(const convoy::Context& ctx, remote::Message&) override { return {ctx, {}}; }

 private:
  Seen& seen_;
};

std::shared_ptr<rpcinfo::RPCInfo> initOrReset(std::shared_ptr<rpcinfo::RPCInfo> ri,
                                              const std::optional<brisk::utils::NetAddr>& addr) {
  if (!ri)
    return rpcinfo::NewRPCInfo(rpcinfo::NewEndpointInfo("", "", addr, std::nullopt),
                               rpcinfo::NewEndpointInfo("MonitorService", "", std::nullopt, std::nullopt),
                               rpcinfo::NewServerInvocation(), rpcinfo::NewRPCConfig(), rpcinfo::NewRPCStats());
  if (auto from = rpcinfo::AsMutableEndpointInfo(ri->From())) {
    from->Reset();
    (void)from->SetAddress(addr);
  }
  if (auto inv = std::dynamic_pointer_cast<rpcinfo::InvocationSetter>(ri->Invocation())) inv->Reset();
  return ri;
}

TEST(MetaEndToEnd, PlvHeaderCarriesTheCallFacts) {
  remote::PutPayloadCode(brisk::serviceinfo::PayloadCodec::Thrift, brisk::codec::thrift::NewThriftCodec());
  Seen seen;
  auto impl = std::make_shared<Impl>(seen);
  const auto& svc = monitor::monitorservice::serviceInfo();

  remote::ServerOption sopt;
  sopt.SvcInfo = svc;
  sopt.TransServerFactory = remote::trans::tidewheelbind::NewTransServerFactory();
  sopt.SvrHandlerFactory = remote::trans::tidewheelbind::NewSvrTransHandlerFactory();
  sopt.Codec = brisk::codec::NewDefaultCodec();
  sopt.Address = brisk::utils::NewNetAddr("tcp", "127.0.0.1:0");
  sopt.ExitWaitTime = 2s;
  sopt.MaxConnectionIdleTime = 10min;
  sopt.ReadWriteTimeout = 30s;
  sopt.InitOrResetRPCInfoFunc = initOrReset;
  auto invoke = [impl, svc](const convoy::Context& ctx, std::any args, std::any result) {
    return svc->MethodInfo(rpcinfo::GetRPCInfo(ctx)->Invocation()->MethodName())
        ->Handler()(ctx, std::any(std::shared_ptr<monitor::MonitorService>(impl)), args, result);
  };
  auto sh = *sopt.SvrHandlerFactory->NewTransHandler(sopt);
  dynamic_cast<remote::InvokeHandleFuncSetter&>(*sh).SetInvokeHandleFunc(invoke);
  auto smeta = remote::bound::NewTransMetaHandler(
      {transmeta::MetainfoServerHandler(), transmeta::ServerPlvHeaderHandler(), std::make_shared<KeyTap>(seen)});
  auto spipe = remote::NewTransPipeline(sh);
  spipe->AddInboundHandler(smeta)->AddOutboundHandler(smeta);
  auto server = *remote::remotesvr::NewServer(sopt, invoke, spipe);
  auto done = server->Start();
  std::string addr = server->Address()->String();

  remote::ClientOption copt;
  copt.SvcInfo = svc;
  copt.CliHandlerFactory = remote::trans::tidewheelbind::NewCliTransHandlerFactory();
  copt.Codec = brisk::codec::NewDefaultCodec();
  copt.Dialer = remote::trans::tidewheelbind::NewDialer();
  copt.ConnPool = remote::connpool::NewShortPool("MonitorService");
  auto cmeta = remote::bound::NewTransMetaHandler({transmeta::MetainfoClientHandler(), transmeta::ClientPlvHeaderHandler()});
  auto cpipe = remote::NewTransPipeline(*copt.CliHandlerFactory->NewTransHandler(copt));
  cpipe->AddInboundHandler(cmeta)->AddOutboundHandler(cmeta);

  auto call = [&](const convoy::Context& ctx0, bool lockTimeout) {
    auto cfg = rpcinfo::NewRPCConfig();
    (void)rpcinfo::AsMutableRPCConfig(cfg)->SetRPCTimeout(1500ms);
    if (lockTimeout) rpcinfo::AsMutableRPCConfig(cfg)->LockConfig(rpcinfo::kBitRPCTimeout);
    auto ri = rpcinfo::NewRPCInfo(rpcinfo::NewEndpointInfo("executor", "Run", std::nullopt, std::nullopt),
                                  rpcinfo::NewEndpointInfo("MonitorService", "GetTransferContent",
                                                           brisk::utils::NewNetAddr("tcp", addr), std::nullopt),
                                  rpcinfo::NewInvocation("MonitorService", "GetTransferContent"), cfg,
                                  rpcinfo::NewRPCStats());
    auto ctx = rpcinfo::NewCtxWithRPCInfo(ctx0, ri);
    auto args = monitor::NewMonitorServiceGetTransferContentArgs();
    args->Req = monitor::NewGetTransferContentReq();
    args->Req->SubTaskID = 1;
    auto req = remote::NewMessage(remote::Data::Of(args), svc, ri, remote::MessageType::Call, remote::RPCRole::Client);
    req->SetProtocolInfo(remote::NewProtocolInfo(brisk::serviceinfo::Protocol::PlvHeaderFramed,
                                                 brisk::serviceinfo::PayloadCodec::Thrift));
    auto result = monitor::NewMonitorServiceGetTransferContentResult();
    auto reply = remote::NewMessage(remote::Data::Of(result), svc, ri, remote::MessageType::Reply,
                                    remote::RPCRole::Client);
    auto cli = remote::remotecli::NewClient(ctx, ri, cpipe, copt);
    EXPECT_TRUE(cli.has_value());
    convoy::Error err = (*cli)->Send(ctx, ri, req);
    if (!err) err = (*cli)->Recv(ctx, ri, reply);
    (*cli)->Recycle();
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(result->Success->SubTaskID, 2);
    req->Recycle();
    reply->Recycle();
  };

  // A caller with a log id and no environment, its time-out locked.
  call(convoy::WithValue(convoy::Background(), "K_LOGID", std::any(std::string("caller-log"))), true);
  {
    std::lock_guard lock(seen.mu);
    EXPECT_EQ(seen.logID, "caller-log");
    EXPECT_EQ(seen.env, "prod");
    EXPECT_EQ(seen.caller, "executor");
    EXPECT_EQ(seen.keys[brisk::codec::IntKey::RequestTimeout], "1500");
    EXPECT_EQ(seen.keys[brisk::codec::IntKey::TransportType], "framed");
  }
  // No log id: the server makes one; an unlocked time-out does not travel.
  call(brisk::localsession::NewCtxWithEnv(convoy::Background(), "lane-3"), false);
  {
    std::lock_guard lock(seen.mu);
    EXPECT_FALSE(seen.logID.empty());
    EXPECT_NE(seen.logID, "caller-log");
    EXPECT_EQ(seen.env, "lane-3");
    EXPECT_EQ(seen.keys.count(brisk::codec::IntKey::RequestTimeout), 0u);
  }
  EXPECT_FALSE(server->Stop());
  (void)done.Recv(convoy::Background());
}

}  // namespace
}  // namespace convoy::tests
