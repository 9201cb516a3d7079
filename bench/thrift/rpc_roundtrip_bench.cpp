// Round trips of MonitorService calls on loopback: our client and server
// (framed and bare payload) next to Apache Thrift's client against its
// non-blocking server (framed), with 1, 16 and 256 connections each making
// calls back to back. Prints round trips per second and p50/p99 latency.
//
//   bench_rpc_roundtrip [--seconds S] [--only WHO] [--payload small|big] [--conns N]
//
// --only keeps the rows whose name begins with WHO ("brisk", "ours",
// "apache"), so one side can be profiled alone.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TNonblockingServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TNonblockingServerSocket.h>
#include <thrift/transport/TSocket.h>

#include "idl/convoy/monitorservice/monitor_service.h"
#include "lib/rpc/client/client.h"
#include "lib/rpc/server/server.h"
#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"
#include "lib/rpc/pkg/remote/codec/default_codec.h"
#include "lib/rpc/pkg/remote/codec/thrift/thrift_codec.h"
#include "lib/rpc/pkg/remote/connpool/pools.h"
#include "lib/rpc/pkg/remote/payload_codec_registry.h"
#include "lib/rpc/pkg/remote/remotecli/client.h"
#include "lib/rpc/pkg/remote/remotesvr/server.h"
#include "lib/rpc/pkg/remote/trans/tidewheel/binding.h"
#include "lib/rpc/pkg/remote/trans_pipeline.h"
#include "lib/tidewheel/poll_manager.h"
#include "peer/MonitorService.h"
#include "tests/thrift_interop/monitor_samples.h"

namespace {

using namespace std::chrono_literals;
namespace remote = brisk::remote;
namespace rpcinfo = brisk::rpcinfo;
using Clock = std::chrono::steady_clock;

std::shared_ptr<monitor::GetTransferContentResp> bigReply() {
  static auto r = convoy::tests::ReplyWithObjects(10000);
  return r;
}

// WorkerID "big" answers the 10000-object reply; anything else a small one.
class Impl final : public monitor::MonitorService {
 public:
  std::pair<std::shared_ptr<monitor::GetTransferContentResp>, convoy::Error> GetTransferContent(
      const convoy::Context&, std::shared_ptr<monitor::GetTransferContentReq> req) override {
    if (req && req->WorkerID == "big") return {bigReply(), {}};
    auto r = convoy::tests::ReplyWithObjects(0);
    r->SubTaskID = req ? req->SubTaskID + 1 : 0;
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
};

std::shared_ptr<rpcinfo::RPCInfo> initOrReset(std::shared_ptr<rpcinfo::RPCInfo> ri,
                                              const std::optional<brisk::utils::NetAddr>& addr) {
  if (!ri)
    return rpcinfo::NewRPCInfo(rpcinfo::NewEndpointInfo("", "", addr, std::nullopt),
                               rpcinfo::NewEndpointInfo("MonitorService", "", std::nullopt, std::nullopt),
                               rpcinfo::NewServerInvocation(), rpcinfo::NewRPCConfig(), rpcinfo::NewRPCStats());
  if (auto inv = std::dynamic_pointer_cast<rpcinfo::InvocationSetter>(ri->Invocation())) inv->Reset();
  return ri;
}

struct OurServer {
  OurServer() {
    opt.SvcInfo = monitor::monitorservice::serviceInfo();
    opt.TransServerFactory = remote::trans::tidewheelbind::NewTransServerFactory();
    opt.SvrHandlerFactory = remote::trans::tidewheelbind::NewSvrTransHandlerFactory();
    opt.Codec = brisk::codec::NewDefaultCodec();
    opt.Address = brisk::utils::NewNetAddr("tcp", "127.0.0.1:0");
    opt.ExitWaitTime = 2s;
    opt.MaxConnectionIdleTime = 10min;
    opt.ReadWriteTimeout = 30s;
    opt.InitOrResetRPCInfoFunc = initOrReset;
    auto impl = std::make_shared<Impl>();
    auto svc = opt.SvcInfo;
    auto invoke = [impl, svc](const convoy::Context& ctx, std::any args, std::any result) {
      auto ri = rpcinfo::GetRPCInfo(ctx);
      return svc->MethodInfo(ri->Invocation()->MethodName())
          ->Handler()(ctx, std::any(std::shared_ptr<monitor::MonitorService>(impl)), args, result);
    };
    auto h = *opt.SvrHandlerFactory->NewTransHandler(opt);
    dynamic_cast<remote::InvokeHandleFuncSetter&>(*h).SetInvokeHandleFunc(invoke);
    server = *remote::remotesvr::NewServer(opt, invoke, remote::NewTransPipeline(h));
    done = server->Start();
    auto a = server->Address()->String();
    port = std::stoi(a.substr(a.rfind(':') + 1));
  }
  ~OurServer() {
    (void)server->Stop();
    (void)done.Recv(convoy::Background());
  }
  remote::ServerOption opt;
  std::shared_ptr<remote::remotesvr::Server> server;
  convoy::Chan<convoy::Error> done;
  int port = 0;
};

struct OurClient {
  OurClient() {
    opt.SvcInfo = monitor::monitorservice::serviceInfo();
    opt.CliHandlerFactory = remote::trans::tidewheelbind::NewCliTransHandlerFactory();
    opt.Codec = brisk::codec::NewDefaultCodec();
    opt.Dialer = remote::trans::tidewheelbind::NewDialer();
    pool = remote::connpool::NewLongPool("MonitorService", {0, 300, 1000, 60s});
    opt.ConnPool = pool;
    pipeline = remote::NewTransPipeline(*opt.CliHandlerFactory->NewTransHandler(opt));
  }
  ~OurClient() { (void)pool->Close(); }
  bool call(const std::string& addr, bool framed, const std::string& worker) {
    auto cfg = rpcinfo::NewRPCConfig();
    (void)rpcinfo::AsMutableRPCConfig(cfg)->SetRPCTimeout(10s);
    (void)rpcinfo::AsMutableRPCConfig(cfg)->SetConnectTimeout(1s);
    auto ri = rpcinfo::NewRPCInfo(nullptr,
                                  rpcinfo::NewEndpointInfo("MonitorService", "GetTransferContent",
                                                           brisk::utils::NewNetAddr("tcp", addr), std::nullopt),
                                  rpcinfo::NewInvocation("MonitorService", "GetTransferContent"), cfg,
                                  rpcinfo::NewRPCStats());
    auto ctx = rpcinfo::NewCtxWithRPCInfo(convoy::Background(), ri);
    auto args = monitor::NewMonitorServiceGetTransferContentArgs();
    args->Req = monitor::NewGetTransferContentReq();
    args->Req->WorkerID = worker;
    auto req = remote::NewMessage(remote::Data::Of(args), opt.SvcInfo, ri, remote::MessageType::Call,
                                  remote::RPCRole::Client);
    req->SetProtocolInfo(remote::NewProtocolInfo(
        framed ? brisk::serviceinfo::Protocol::Framed : brisk::serviceinfo::Protocol::PurePayload,
        brisk::serviceinfo::PayloadCodec::Thrift));
    auto result = monitor::NewMonitorServiceGetTransferContentResult();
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
    req->Recycle();
    reply->Recycle();
    return !err;
  }
  remote::ClientOption opt;
  std::shared_ptr<remote::connpool::LongPool> pool;
  std::shared_ptr<remote::TransPipeline> pipeline;
};

class PeerHandler final : public thriftpeer::MonitorServiceIf {
 public:
  PeerHandler() {
    brisk::bthrift::MemoryProtocol p;
    (void)bigReply()->Write(p);
    auto b = p.Bytes();
    auto mem = std::make_shared<apache::thrift::transport::TMemoryBuffer>(b.data(), uint32_t(b.size()));
    apache::thrift::protocol::TBinaryProtocol proto(mem);
    big_.read(&proto);
  }
  void GetTransferContent(thriftpeer::GetTransferContentResp& out, const thriftpeer::GetTransferContentReq& req) override {
    if (req.WorkerID == "big") {
      out = big_;
      return;
    }
    out.SubTaskID = req.SubTaskID + 1;
  }
  void ReportTransferTaskInfo(thriftpeer::ReportTransferTaskInfoResp&, const thriftpeer::ReportTransferTaskInfoReq&) override {}
  void ReportLaunchedInfo(thriftpeer::ReportLaunchedInfoResp&, const thriftpeer::ReportLaunchedInfoReq&) override {}

 private:
  thriftpeer::GetTransferContentResp big_;
};

struct Result {
  double rps = 0;
  double p50us = 0, p99us = 0;
  uint64_t failures = 0;
};

template <typename MakeCaller>
Result drive(int conns, double seconds, MakeCaller makeCaller) {
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> failures{0};
  std::vector<std::vector<double>> lat(static_cast<size_t>(conns));
  std::vector<std::thread> ts;
  for (int i = 0; i < conns; ++i) {
    ts.emplace_back([&, i] {
      auto call = makeCaller();
      while (!stop.load(std::memory_order_relaxed)) {
        auto t0 = Clock::now();
        if (!call()) failures.fetch_add(1);
        lat[size_t(i)].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  }
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : ts) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  Result r;
  r.rps = double(all.size()) / elapsed;
  if (!all.empty()) {
    r.p50us = all[all.size() / 2];
    r.p99us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  r.failures = failures.load();
  return r;
}

void print(const char* who, const char* payload, int conns, const Result& r) {
  std::printf("%-28s %-8s conns=%-4d rt/s=%10.0f p50=%9.1fus p99=%9.1fus failures=%llu\n", who, payload, conns, r.rps,
              r.p50us, r.p99us, static_cast<unsigned long long>(r.failures));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 1;
  std::string only, onlyPayload;
  int onlyConns = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--payload") == 0) onlyPayload = argv[i + 1];
    if (std::strcmp(argv[i], "--conns") == 0) onlyConns = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--loops") == 0) (void)tidewheel::PollManager().SetNumLoops(std::atoi(argv[i + 1]));
  }
  auto want = [&](const char* who) { return only.empty() || std::string(who).rfind(only, 0) == 0; };
  remote::PutPayloadCode(brisk::serviceinfo::PayloadCodec::Thrift, brisk::codec::thrift::NewThriftCodec());
  OurServer ours;
  OurClient client;
  std::string addr = "127.0.0.1:" + std::to_string(ours.port);

  auto peerSock = std::make_shared<apache::thrift::transport::TNonblockingServerSocket>("127.0.0.1", 0);
  apache::thrift::server::TNonblockingServer peer(
      std::make_shared<thriftpeer::MonitorServiceProcessor>(std::make_shared<PeerHandler>()),
      std::make_shared<apache::thrift::protocol::TBinaryProtocolFactory>(), peerSock);
  std::thread peerThread([&] { peer.serve(); });
  while (peerSock->getListenPort() <= 0) std::this_thread::sleep_for(1ms);
  int peerPort = peerSock->getListenPort();

  // The assembled server and clients made the executor's way (one client per
  // caller, default long pool, 60 s timeouts, the host as a call option).
  convoy::Chan<convoy::Error> assembledExit(1);
  auto assembled = monitor::monitorservice::NewServer(
      std::make_shared<Impl>(), {brisk::server::WithServiceAddr(brisk::utils::NewNetAddr("tcp", "127.0.0.1:0")),
                                 brisk::server::WithExitSignal([assembledExit] { return assembledExit; })});
  std::thread assembledRun([&] { (void)assembled->Run(); });
  while (!assembled->Address()) std::this_thread::sleep_for(1ms);
  std::string assembledAddr = assembled->Address()->String();

  for (const char* payload : {"small", "big"}) {
    if (!onlyPayload.empty() && onlyPayload != payload) continue;
    std::string worker = std::strcmp(payload, "big") == 0 ? "big" : "w";
    for (int conns : {1, 16, 256}) {
      if (onlyConns && onlyConns != conns) continue;
      if (!(worker == "big" && conns == 256) && want("brisk")) {
        auto r = drive(conns, seconds, [&] {
          auto cli = *brisk::client::NewClient(
              monitor::monitorservice::serviceInfo(),
              {brisk::client::WithDestService("anything"), brisk::client::WithRPCTimeout(60s),
               brisk::client::WithConnectTimeout(60s)});
          auto ctx = brisk::client::NewCtxWithCallOptions(convoy::Background(),
                                                          {brisk::client::callopt::WithHostPort(assembledAddr)});
          return [cli, ctx, worker] {
            auto args = monitor::NewMonitorServiceGetTransferContentArgs();
            args->Req = monitor::NewGetTransferContentReq();
            args->Req->WorkerID = worker;
            auto res = monitor::NewMonitorServiceGetTransferContentResult();
            return !cli->Call(ctx, "GetTransferContent", std::any(args), std::any(res));
          };
        });
        print("brisk Call+NewServer", payload, conns, r);
      }
      if (worker == "big" && conns == 256) continue;  // 256 replies of 1.8 MB in flight at once: skipped
      for (bool framed : {true, false}) {
        if (!want("ours")) break;
        auto r = drive(conns, seconds, [&] { return [&, framed] { return client.call(addr, framed, worker); }; });
        print(framed ? "ours client+server framed" : "ours client+server bare", payload, conns, r);
      }
      if (!want("apache")) continue;
      auto r = drive(conns, seconds, [&] {
        auto sock = std::make_shared<apache::thrift::transport::TSocket>("127.0.0.1", peerPort);
        auto trans = std::make_shared<apache::thrift::transport::TFramedTransport>(sock);
        auto proto = std::make_shared<apache::thrift::protocol::TBinaryProtocol>(trans);
        auto c = std::make_shared<thriftpeer::MonitorServiceClient>(proto);
        trans->open();
        return [c, trans, worker] {
          try {
            thriftpeer::GetTransferContentReq req;
            req.WorkerID = worker;
            thriftpeer::GetTransferContentResp resp;
            c->GetTransferContent(resp, req);
            return true;
          } catch (...) {
            return false;
          }
        };
      });
      print("apache client+nonblocking", payload, conns, r);
    }
  }
  peer.stop();
  peerThread.join();
  (void)assembledExit.TrySend(convoy::Error());
  assembledRun.join();
  return 0;
}
