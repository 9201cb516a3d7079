// A MonitorService peer for tests, built on our own RPC server and client.
//
//   monitor_peer serve --port N [--objects K]
//     serves on 127.0.0.1:N: GetTransferContent answers the next sub-task
//     with K objects obj-0, obj-1, ...; worker "fail" gets an error, "sleep"
//     an answer 3 s late; reports answer Code 0. Exits 0 on SIGTERM after a
//     graceful stop, non-zero when it cannot listen.
//   monitor_peer call --addr H:P --method M [--framed] [--timeout D] [--worker W]
//     makes one call and prints the reply's JSON form (exit 0), or the error
//     text on stderr (exit 1).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "idl/convoy/monitorservice/monitor_service.h"
#include "lib/platform/duration.h"
#include "lib/platform/select.h"
#include "lib/platform/signals.h"
#include "lib/rpc/pkg/remote/codec/default_codec.h"
#include "lib/rpc/pkg/remote/codec/thrift/thrift_codec.h"
#include "lib/rpc/pkg/remote/connpool/pools.h"
#include "lib/rpc/pkg/remote/payload_codec_registry.h"
#include "lib/rpc/pkg/remote/remotecli/client.h"
#include "lib/rpc/pkg/remote/remotesvr/server.h"
#include "lib/rpc/pkg/remote/trans/detection/detection.h"
#include "lib/rpc/pkg/remote/trans/tidewheel/binding.h"
#include "lib/rpc/pkg/remote/trans_pipeline.h"

namespace {

using namespace std::chrono_literals;
namespace remote = brisk::remote;
namespace rpcinfo = brisk::rpcinfo;

class Scripted final : public monitor::MonitorService {
 public:
  explicit Scripted(int objects) : objects_(objects) {}
  std::pair<std::shared_ptr<monitor::GetTransferContentResp>, convoy::Error> GetTransferContent(
      const convoy::Context&, std::shared_ptr<monitor::GetTransferContentReq> req) override {
    std::string worker = req ? req->WorkerID : std::string();
    if (worker == "fail") return {nullptr, convoy::Error::New("scripted failure")};
    if (worker == "sleep") std::this_thread::sleep_for(3s);
    auto r = monitor::NewGetTransferContentResp();
    r->Source = monitor::NewBucketInfo();
    r->Target = monitor::NewBucketInfo();
    r->SubTaskID = (req ? req->SubTaskID : 0) + 1;
    for (int i = 0; i < objects_; ++i) {
      auto o = monitor::NewObjectInfo();
      o->ObjectName = "obj-" + std::to_string(i);
      r->ObjectList.push_back(o);
    }
    return {r, {}};
  }
  std::pair<std::shared_ptr<monitor::ReportLaunchedInfoResp>, convoy::Error> ReportLaunchedInfo(
      const convoy::Context&, std::shared_ptr<monitor::ReportLaunchedInfoReq>) override {
    return {monitor::NewReportLaunchedInfoResp(), {}};
  }
  std::pair<std::shared_ptr<monitor::ReportTransferTaskInfoResp>, convoy::Error> ReportTransferTaskInfo(
      const convoy::Context&, std::shared_ptr<monitor::ReportTransferTaskInfoReq>) override {
    auto r = monitor::NewReportTransferTaskInfoResp();
    r->Code = 0;
    return {r, {}};
  }

 private:
  int objects_;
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

std::string arg(int argc, char** argv, const char* name, const std::string& def = "") {
  for (int i = 2; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return def;
}
bool flag(int argc, char** argv, const char* name) {
  for (int i = 2; i < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return true;
  return false;
}

int serve(int argc, char** argv) {
  int port = std::atoi(arg(argc, argv, "--port", "0").c_str());
  int objects = std::atoi(arg(argc, argv, "--objects", "0").c_str());
  convoy::Chan<int> sigs(1);
  auto sub = convoy::NotifySignals({SIGTERM, SIGINT}, sigs);
  remote::PutPayloadCode(brisk::serviceinfo::PayloadCodec::Thrift, brisk::codec::thrift::NewThriftCodec());
  auto impl = std::make_shared<Scripted>(objects);
  const auto& svc = monitor::monitorservice::serviceInfo();
  remote::ServerOption opt;
  opt.SvcInfo = svc;
  opt.TransServerFactory = remote::trans::tidewheelbind::NewTransServerFactory();
  opt.SvrHandlerFactory =
      remote::trans::detection::NewSvrTransHandlerFactory(remote::trans::tidewheelbind::NewSvrTransHandlerFactory());
  opt.Codec = brisk::codec::NewDefaultCodec();
  opt.Address = brisk::utils::NewNetAddr("tcp", "127.0.0.1:" + std::to_string(port));
  opt.ExitWaitTime = 5s;
  opt.MaxConnectionIdleTime = 10min;
  opt.ReadWriteTimeout = 30s;
  opt.InitOrResetRPCInfoFunc = initOrReset;
  auto invoke = [impl, svc](const convoy::Context& ctx, std::any args, std::any result) -> convoy::Error {
    auto ri = rpcinfo::GetRPCInfo(ctx);
    auto m = svc->MethodInfo(ri->Invocation()->MethodName());
    return m->Handler()(ctx, std::any(std::shared_ptr<monitor::MonitorService>(impl)), args, result);
  };
  auto handler = opt.SvrHandlerFactory->NewTransHandler(opt);
  if (!handler) {
    std::cerr << handler.error().Text() << "\n";
    return 2;
  }
  dynamic_cast<remote::InvokeHandleFuncSetter&>(**handler).SetInvokeHandleFunc(invoke);
  auto pipeline = remote::NewTransPipeline(*handler);
  auto server = *remote::remotesvr::NewServer(opt, invoke, pipeline);
  auto done = server->Start();
  if (auto early = done.TryRecv(); early && *early) {
    std::cerr << early->Text() << "\n";
    return 2;
  }
  std::cout << "listening " << server->Address()->String() << std::endl;
  convoy::Select sel;
  int sigCase = sel.Recv(sigs);
  sel.Recv(done);
  auto fired = sel.Wait(convoy::Background());
  if (fired && *fired == sigCase) {
    if (auto e = server->Stop()) {
      std::cerr << e.Text() << "\n";
      return 1;
    }
    return 0;
  }
  return 1;
}

template <typename Args, typename Result>
int callOne(remote::ClientOption& opt, const std::shared_ptr<remote::TransPipeline>& pipeline, const std::string& addr,
            const std::string& method, bool framed, convoy::Duration timeout, std::shared_ptr<Args> args) {
  auto cfg = rpcinfo::NewRPCConfig();
  (void)rpcinfo::AsMutableRPCConfig(cfg)->SetRPCTimeout(timeout);
  (void)rpcinfo::AsMutableRPCConfig(cfg)->SetConnectTimeout(1s);
  auto ri = rpcinfo::NewRPCInfo(rpcinfo::NewEndpointInfo("monitor_peer", "", std::nullopt, std::nullopt),
                                rpcinfo::NewEndpointInfo("MonitorService", method, brisk::utils::NewNetAddr("tcp", addr),
                                                         std::nullopt),
                                rpcinfo::NewInvocation("MonitorService", method), cfg, rpcinfo::NewRPCStats());
  auto ctx = rpcinfo::NewCtxWithRPCInfo(convoy::Background(), ri);
  auto req = remote::NewMessage(remote::Data::Of(args), opt.SvcInfo, ri, remote::MessageType::Call,
                                remote::RPCRole::Client);
  req->SetProtocolInfo(remote::NewProtocolInfo(framed ? brisk::serviceinfo::Protocol::Framed
                                                      : brisk::serviceinfo::Protocol::PurePayload,
                                               brisk::serviceinfo::PayloadCodec::Thrift));
  auto result = std::make_shared<Result>();
  auto reply = remote::NewMessage(remote::Data::Of(result), opt.SvcInfo, ri, remote::MessageType::Reply,
                                  remote::RPCRole::Client);
  convoy::Error err;
  auto cli = remote::remotecli::NewClient(ctx, ri, pipeline, opt);
  if (!cli) {
    err = cli.error();
  } else {
    err = (*cli)->Send(ctx, ri, req);
    if (!err) err = (*cli)->Recv(ctx, ri, reply);
    (*cli)->Recycle();
  }
  if (err) {
    std::cerr << err.Text() << "\n";
    return 1;
  }
  std::cout << result->MarshalJSON() << std::endl;
  return 0;
}

int call(int argc, char** argv) {
  std::string addr = arg(argc, argv, "--addr");
  std::string method = arg(argc, argv, "--method");
  bool framed = flag(argc, argv, "--framed");
  auto timeout = convoy::ParseDuration(arg(argc, argv, "--timeout", "5s"));
  if (!timeout) {
    std::cerr << timeout.error().Text() << "\n";
    return 1;
  }
  std::string worker = arg(argc, argv, "--worker", "w1");
  remote::PutPayloadCode(brisk::serviceinfo::PayloadCodec::Thrift, brisk::codec::thrift::NewThriftCodec());
  remote::ClientOption opt;
  opt.SvcInfo = monitor::monitorservice::serviceInfo();
  opt.CliHandlerFactory = remote::trans::tidewheelbind::NewCliTransHandlerFactory();
  opt.Codec = brisk::codec::NewDefaultCodec();
  opt.Dialer = remote::trans::tidewheelbind::NewDialer();
  opt.ConnPool = remote::connpool::NewShortPool("MonitorService");
  auto pipeline = remote::NewTransPipeline(*opt.CliHandlerFactory->NewTransHandler(opt));
  if (method == "GetTransferContent") {
    auto a = monitor::NewMonitorServiceGetTransferContentArgs();
    a->Req = monitor::NewGetTransferContentReq();
    a->Req->WorkerID = worker;
    return callOne<monitor::MonitorServiceGetTransferContentArgs, monitor::MonitorServiceGetTransferContentResult>(
        opt, pipeline, addr, method, framed, *timeout, a);
  }
  if (method == "ReportTransferTaskInfo") {
    auto a = monitor::NewMonitorServiceReportTransferTaskInfoArgs();
    a->Req = monitor::NewReportTransferTaskInfoReq();
    a->Req->WorkerID = worker;
    return callOne<monitor::MonitorServiceReportTransferTaskInfoArgs,
                   monitor::MonitorServiceReportTransferTaskInfoResult>(opt, pipeline, addr, method, framed, *timeout, a);
  }
  if (method == "ReportLaunchedInfo") {
    auto a = monitor::NewMonitorServiceReportLaunchedInfoArgs();
    a->Req = monitor::NewReportLaunchedInfoReq();
    a->Req->WorkerID = worker;
    return callOne<monitor::MonitorServiceReportLaunchedInfoArgs, monitor::MonitorServiceReportLaunchedInfoResult>(
        opt, pipeline, addr, method, framed, *timeout, a);
  }
  // Any other name is sent as a work-fetch call under that name.
  auto a = monitor::NewMonitorServiceGetTransferContentArgs();
  a->Req = monitor::NewGetTransferContentReq();
  a->Req->WorkerID = worker;
  return callOne<monitor::MonitorServiceGetTransferContentArgs, monitor::MonitorServiceGetTransferContentResult>(
      opt, pipeline, addr, method, framed, *timeout, a);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto e = convoy::StartSignalHub()) {
    std::cerr << e.Text() << "\n";
    return 2;
  }
  if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) return serve(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "call") == 0) return call(argc, argv);
  std::cerr << "usage: monitor_peer serve --port N [--objects K] | call --addr H:P --method M [--framed] "
               "[--timeout D] [--worker W]\n";
  return 2;
}
