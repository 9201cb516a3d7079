// Our assembled client and server against Apache Thrift: its generated
// clients (buffered and framed) calling the MonitorService server stub, and
// our executor-style client calling its TThreadedServer.
#include <gtest/gtest.h>

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TThreadedServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TSocket.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "idl/convoy/monitorservice/monitor_service.h"
#include "lib/rpc/client/client.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "lib/rpc/server/server.h"
#include "peer/MonitorService.h"
#include "tests/harness/process.h"

namespace convoy::tests {
namespace {

using namespace std::chrono_literals;
namespace bc = ::brisk::client;
namespace bs = ::brisk::server;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TBinaryProtocolFactory;
using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TFramedTransport;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransport;

class Impl final : public monitor::MonitorService {
 public:
  std::pair<std::shared_ptr<monitor::GetTransferContentResp>, convoy::Error> GetTransferContent(
      const convoy::Context&, std::shared_ptr<monitor::GetTransferContentReq> req) override {
    auto r = monitor::NewGetTransferContentResp();
    r->Source = monitor::NewBucketInfo();
    r->Target = monitor::NewBucketInfo();
    r->SubTaskID = (req ? req->SubTaskID : 0) + 1;
    auto o = monitor::NewObjectInfo();
    o->ObjectName = "obj-" + (req ? req->WorkerID : std::string());
    r->ObjectList.push_back(o);
    return {r, {}};
  }
  std::pair<std::shared_ptr<monitor::ReportLaunchedInfoResp>, convoy::Error> ReportLaunchedInfo(
      const convoy::Context&, std::shared_ptr<monitor::ReportLaunchedInfoReq>) override {
    return {monitor::NewReportLaunchedInfoResp(), {}};
  }
  std::pair<std::shared_ptr<monitor::ReportTransferTaskInfoResp>, convoy::Error> ReportTransferTaskInfo(
      const convoy::Context&, std::shared_ptr<monitor::ReportTransferTaskInfoReq> req) override {
    auto r = monitor::NewReportTransferTaskInfoResp();
    r->Code = req ? static_cast<int32_t>(req->SubTaskInfos.size()) : -1;
    return {r, {}};
  }
};

TEST(AssemblyInterop, ApacheClientsCallTheMonitorServer) {
  int port = harness::FreePort();
  convoy::Chan<convoy::Error> exit(1);
  auto svr = monitor::monitorservice::NewServer(
      std::make_shared<Impl>(), {bs::WithServiceAddr(brisk::utils::NewNetAddr("tcp", "127.0.0.1:" + std::to_string(port))),
                                 bs::WithExitSignal([exit] { return exit; })});
  convoy::Error runErr;
  std::thread runner([&] { runErr = svr->Run(); });
  ASSERT_TRUE(harness::WaitForPort(port, 10s));
  for (bool framed : {false, true}) {
    SCOPED_TRACE(framed ? "framed" : "buffered");
    auto socket = std::make_shared<TSocket>("127.0.0.1", port);
    socket->setRecvTimeout(20000);
    std::shared_ptr<TTransport> trans = framed ? std::shared_ptr<TTransport>(std::make_shared<TFramedTransport>(socket))
                                               : std::shared_ptr<TTransport>(std::make_shared<TBufferedTransport>(socket));
    thriftpeer::MonitorServiceClient cli(std::make_shared<TBinaryProtocol>(trans));
    trans->open();
    thriftpeer::GetTransferContentReq req;
    req.WorkerID = "w7";
    req.SubTaskID = 41;
    thriftpeer::GetTransferContentResp resp;
    cli.GetTransferContent(resp, req);
    EXPECT_EQ(resp.SubTaskID, 42);
    ASSERT_EQ(resp.ObjectList.size(), 1u);
    EXPECT_EQ(resp.ObjectList[0].ObjectName, "obj-w7");
    thriftpeer::ReportTransferTaskInfoReq rep;
    rep.SubTaskInfos.resize(2);
    thriftpeer::ReportTransferTaskInfoResp rresp;
    cli.ReportTransferTaskInfo(rresp, rep);
    EXPECT_EQ(rresp.Code, 2);
    trans->close();
  }
  (void)exit.TrySend(convoy::Error());
  runner.join();
  EXPECT_FALSE(runErr) << runErr.Text();
}

// Apache's threaded server: "sleep" answers after 3 s, "throw" throws.
class PeerHandler final : public thriftpeer::MonitorServiceIf {
 public:
  void GetTransferContent(thriftpeer::GetTransferContentResp& out, const thriftpeer::GetTransferContentReq& req) override {
    if (req.WorkerID == "sleep") std::this_thread::sleep_for(3s);
    if (req.WorkerID == "throw") throw std::runtime_error("no work here");
    out.SubTaskID = req.SubTaskID + 1;
  }
  void ReportTransferTaskInfo(thriftpeer::ReportTransferTaskInfoResp& out,
                              const thriftpeer::ReportTransferTaskInfoReq&) override {
    out.Code = 0;
  }
  void ReportLaunchedInfo(thriftpeer::ReportLaunchedInfoResp&, const thriftpeer::ReportLaunchedInfoReq&) override {}
};

class ThreadedPeer {
 public:
  ThreadedPeer() {
    auto sock = std::make_shared<apache::thrift::transport::TServerSocket>("127.0.0.1", 0);
    server_ = std::make_unique<apache::thrift::server::TThreadedServer>(
        std::make_shared<thriftpeer::MonitorServiceProcessor>(std::make_shared<PeerHandler>()), sock,
        std::make_shared<apache::thrift::transport::TBufferedTransportFactory>(),
        std::make_shared<TBinaryProtocolFactory>());
    thread_ = std::thread([this] { server_->serve(); });
    while (sock->getPort() == 0) std::this_thread::yield();
    port_ = sock->getPort();
  }
  ~ThreadedPeer() {
    server_->stop();
    thread_.join();
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<apache::thrift::server::TThreadedServer> server_;
  std::thread thread_;
  int port_ = 0;
};

convoy::Error fetch(const std::string& addr, const std::string& worker, std::vector<bc::callopt::Option> more = {},
                    std::shared_ptr<monitor::MonitorServiceGetTransferContentResult>* out = nullptr) {
  auto cli = bc::NewClient(monitor::monitorservice::serviceInfo(),
                           {bc::WithDestService("anything"), bc::WithRPCTimeout(60s), bc::WithConnectTimeout(60s)});
  if (!cli) return cli.error();
  std::vector<bc::callopt::Option> cos = {bc::callopt::WithHostPort(addr)};
  cos.insert(cos.end(), more.begin(), more.end());
  auto args = monitor::NewMonitorServiceGetTransferContentArgs();
  args->Req = monitor::NewGetTransferContentReq();
  args->Req->WorkerID = worker;
  args->Req->SubTaskID = 6;
  auto res = monitor::NewMonitorServiceGetTransferContentResult();
  if (out != nullptr) *out = res;
  return (*cli)->Call(bc::NewCtxWithCallOptions(convoy::Background(), cos), "GetTransferContent", std::any(args),
                      std::any(res));
}

TEST(AssemblyInterop, OurClientAgainstTheThreadedServer) {
  ThreadedPeer peer;
  std::shared_ptr<monitor::MonitorServiceGetTransferContentResult> res;
  ASSERT_FALSE(fetch(peer.addr(), "w", {}, &res));
  ASSERT_NE(res->Success, nullptr);
  EXPECT_EQ(res->Success->SubTaskID, 7);

  convoy::Error err = fetch(peer.addr(), "sleep", {bc::callopt::WithRPCTimeout(1s)});
  EXPECT_EQ(err.Text(), "rpc timeout: timeout=1s, to=anything, method=GetTransferContent, remote=" + peer.addr());

  err = fetch(peer.addr(), "throw");
  EXPECT_EQ(err.Text().rfind("remote or network error[remote]: ", 0), 0u) << err.Text();
  EXPECT_NE(err.Text().find("no work here"), std::string::npos) << err.Text();

  std::string closed = "127.0.0.1:" + std::to_string(harness::FreePort());
  err = fetch(closed, "w");
  EXPECT_EQ(err.Text().rfind("remote or network error: get connection error", 0), 0u) << err.Text();
  EXPECT_NE(err.Text().find(closed), std::string::npos) << err.Text();
}

}  // namespace
}  // namespace convoy::tests
