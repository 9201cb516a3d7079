// Our remote client (default client handler over Tidewheel, long pool,
// default codec) calling Apache Thrift's TThreadedServer with a buffered
// transport (bare payload) on loopback, started by the test.
#include <gtest/gtest.h>

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TNonblockingServer.h>
#include <thrift/server/TThreadedServer.h>
#include <thrift/transport/TNonblockingServerSocket.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>

#include <atomic>
#include <thread>

#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"
#include "lib/rpc/pkg/remote/codec/default_codec.h"
#include "lib/rpc/pkg/remote/codec/thrift/thrift_codec.h"
#include "lib/rpc/pkg/remote/connpool/pools.h"
#include "lib/rpc/pkg/remote/payload_codec_registry.h"
#include "lib/rpc/pkg/remote/remotecli/client.h"
#include "lib/rpc/pkg/remote/trans/tidewheel/binding.h"
#include "lib/rpc/pkg/remote/trans_error.h"
#include "lib/rpc/pkg/remote/trans_pipeline.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "lib/tidewheel/errors.h"
#include "lib/tidewheel/listener.h"
#include "peer/MonitorService.h"
#include "tests/thrift_interop/monitor_samples.h"

namespace convoy::tests {
namespace {

using namespace std::chrono_literals;
namespace remote = ::brisk::remote;
namespace rpcinfo = ::brisk::rpcinfo;
using apache::thrift::protocol::TBinaryProtocolFactory;
using apache::thrift::server::TThreadedServer;
using apache::thrift::transport::TBufferedTransportFactory;
using apache::thrift::transport::TServerSocket;

// The peer's service: the next sub-task; WorkerID "sleep" sleeps 3 s.
class PeerHandler final : public thriftpeer::MonitorServiceIf {
 public:
  void GetTransferContent(thriftpeer::GetTransferContentResp& out, const thriftpeer::GetTransferContentReq& req) override {
    if (req.WorkerID == "sleep") std::this_thread::sleep_for(3s);
    out.SubTaskID = req.SubTaskID + 1;
    out.Source.Region = "r";
    out.target.Region = "r";
  }
  void ReportTransferTaskInfo(thriftpeer::ReportTransferTaskInfoResp& out, const thriftpeer::ReportTransferTaskInfoReq&) override {
    out.Code = 0;
  }
  void ReportLaunchedInfo(thriftpeer::ReportLaunchedInfoResp&, const thriftpeer::ReportLaunchedInfoReq&) override {}
};

// Counts the connections the peer accepts.
class Counter final : public apache::thrift::server::TServerEventHandler {
 public:
  void* createContext(std::shared_ptr<apache::thrift::protocol::TProtocol>,
                      std::shared_ptr<apache::thrift::protocol::TProtocol>) override {
    connections.fetch_add(1);
    return nullptr;
  }
  std::atomic<int> connections{0};
};

class PeerServer {
 public:
  PeerServer() {
    auto sock = std::make_shared<TServerSocket>("127.0.0.1", 0);
    server_ = std::make_unique<TThreadedServer>(
        std::make_shared<thriftpeer::MonitorServiceProcessor>(std::make_shared<PeerHandler>()), sock,
        std::make_shared<TBufferedTransportFactory>(), std::make_shared<TBinaryProtocolFactory>());
    counter_ = std::make_shared<Counter>();
    server_->setServerEventHandler(counter_);
    thread_ = std::thread([this] { server_->serve(); });
    // The socket listens once serve has bound it.
    while (sock->getPort() == 0) std::this_thread::sleep_for(1ms);
    port_ = sock->getPort();
  }
  ~PeerServer() {
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }
  int connections() const { return counter_->connections.load(); }

 private:
  std::unique_ptr<TThreadedServer> server_;
  std::shared_ptr<Counter> counter_;
  std::thread thread_;
  int port_ = 0;
};

// The peer's non-blocking server: framed transport, one I/O thread.
class NonblockingPeer {
 public:
  NonblockingPeer() {
    sock_ = std::make_shared<apache::thrift::transport::TNonblockingServerSocket>("127.0.0.1", 0);
    server_ = std::make_unique<apache::thrift::server::TNonblockingServer>(
        std::make_shared<thriftpeer::MonitorServiceProcessor>(std::make_shared<PeerHandler>()),
        std::make_shared<TBinaryProtocolFactory>(), sock_);
    counter_ = std::make_shared<Counter>();
    server_->setServerEventHandler(counter_);
    thread_ = std::thread([this] { server_->serve(); });
    while (sock_->getListenPort() <= 0) std::this_thread::sleep_for(1ms);
    port_ = sock_->getListenPort();
  }
  ~NonblockingPeer() {
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }
  int connections() const { return counter_->connections.load(); }

 private:
  std::shared_ptr<apache::thrift::transport::TNonblockingServerSocket> sock_;
  std::unique_ptr<apache::thrift::server::TNonblockingServer> server_;
  std::shared_ptr<Counter> counter_;
  std::thread thread_;
  int port_ = 0;
};

class OurClient {
 public:
  explicit OurClient(bool framed = false) : framed_(framed) {
    remote::PutPayloadCode(brisk::serviceinfo::PayloadCodec::Thrift, brisk::codec::thrift::NewThriftCodec());
    opt_.SvcInfo = MonitorServiceForTests();
    opt_.CliHandlerFactory = remote::trans::tidewheelbind::NewCliTransHandlerFactory();
    opt_.Codec = brisk::codec::NewDefaultCodec();
    opt_.Dialer = remote::trans::tidewheelbind::NewDialer();
    pool_ = remote::connpool::NewLongPool("MonitorService", {0, 10, 100, 60s});
    opt_.ConnPool = pool_;
    pipeline_ = remote::NewTransPipeline(*opt_.CliHandlerFactory->NewTransHandler(opt_));
  }
  ~OurClient() { EXPECT_FALSE(pool_->Close()); }

  // One call of `method` to addr; the reply's result record or the error.
  template <typename Args, typename Result>
  convoy::Error call(const std::string& addr, const std::string& method, std::shared_ptr<Args> args,
                     std::shared_ptr<Result>& result, convoy::Duration rpcTimeout = 5s) {
    auto cfg = rpcinfo::NewRPCConfig();
    (void)rpcinfo::AsMutableRPCConfig(cfg)->SetRPCTimeout(rpcTimeout);
    (void)rpcinfo::AsMutableRPCConfig(cfg)->SetConnectTimeout(1s);
    auto ri = rpcinfo::NewRPCInfo(rpcinfo::NewEndpointInfo("caller", "", std::nullopt, std::nullopt),
                                  rpcinfo::NewEndpointInfo("MonitorService", method, brisk::utils::NewNetAddr("tcp", addr),
                                                           std::nullopt),
                                  rpcinfo::NewInvocation("MonitorService", method), cfg, rpcinfo::NewRPCStats());
    auto ctx = rpcinfo::NewCtxWithRPCInfo(convoy::Background(), ri);
    auto req = remote::NewMessage(remote::Data::Of(args), opt_.SvcInfo, ri, remote::MessageType::Call,
                                  remote::RPCRole::Client);
    req->SetProtocolInfo(remote::NewProtocolInfo(
        framed_ ? brisk::serviceinfo::Protocol::Framed : brisk::serviceinfo::Protocol::PurePayload,
        brisk::serviceinfo::PayloadCodec::Thrift));
    result = std::make_shared<Result>();
    auto reply = remote::NewMessage(remote::Data::Of(result), opt_.SvcInfo, ri, remote::MessageType::Reply,
                                    remote::RPCRole::Client);
    convoy::Error err;
    auto cli = remote::remotecli::NewClient(ctx, ri, pipeline_, opt_);
    if (!cli) {
      err = cli.error();
    } else {
      err = (*cli)->Send(ctx, ri, req);
      if (!err) err = (*cli)->Recv(ctx, ri, reply);
      (*cli)->Recycle();
    }
    req->Recycle();
    reply->Recycle();
    return err;
  }

  std::shared_ptr<monitor::MonitorServiceGetTransferContentArgs> work(const std::string& worker, int64_t sub) {
    auto a = std::make_shared<monitor::MonitorServiceGetTransferContentArgs>();
    a->Req = std::make_shared<monitor::GetTransferContentReq>();
    a->Req->WorkerID = worker;
    a->Req->SubTaskID = sub;
    return a;
  }

 private:
  bool framed_;
  remote::ClientOption opt_;
  std::shared_ptr<remote::connpool::LongPool> pool_;
  std::shared_ptr<remote::TransPipeline> pipeline_;
};

TEST(ClientInterop, OurClientCallsTheThreadedServerAndReusesItsConnection) {
  PeerServer peer;
  OurClient client;
  std::string addr = "127.0.0.1:" + std::to_string(peer.port());
  for (int i = 0; i < 5; ++i) {
    std::shared_ptr<monitor::MonitorServiceGetTransferContentResult> result;
    ASSERT_FALSE(client.call(addr, "GetTransferContent", client.work("w", 10 * i), result));
    ASSERT_NE(result->Success, nullptr);
    EXPECT_EQ(result->Success->SubTaskID, 10 * i + 1);
  }
  Rng rng(9);
  auto report = std::make_shared<monitor::MonitorServiceReportTransferTaskInfoArgs>();
  report->Req = RandomReport(rng);
  std::shared_ptr<monitor::MonitorServiceReportTransferTaskInfoResult> rr;
  ASSERT_FALSE(client.call(addr, "ReportTransferTaskInfo", report, rr));
  EXPECT_EQ(rr->Success->Code, 0);
  auto launched = std::make_shared<monitor::MonitorServiceReportLaunchedInfoArgs>();
  launched->Req = monitor::NewReportLaunchedInfoReq();
  launched->Req->WorkerID = "w";
  std::shared_ptr<monitor::MonitorServiceReportLaunchedInfoResult> lr;
  ASSERT_FALSE(client.call(addr, "ReportLaunchedInfo", launched, lr));
  // Every call went over the one pooled connection.
  EXPECT_EQ(peer.connections(), 1);
}

TEST(ClientInterop, OurFramedClientCallsTheNonblockingServer) {
  NonblockingPeer peer;
  OurClient client(true);
  std::string addr = "127.0.0.1:" + std::to_string(peer.port());
  for (int i = 0; i < 5; ++i) {
    std::shared_ptr<monitor::MonitorServiceGetTransferContentResult> result;
    ASSERT_FALSE(client.call(addr, "GetTransferContent", client.work("w", i), result));
    EXPECT_EQ(result->Success->SubTaskID, i + 1);
  }
  std::shared_ptr<monitor::MonitorServiceGetTransferContentResult> result;
  convoy::Error err = client.call(addr, "Frob", client.work("w", 1), result);
  EXPECT_EQ(remote::TransErrorTypeID(err), remote::kUnknownMethod) << err.Text();
  // The five good calls shared one pooled connection; the failed one dropped it.
  EXPECT_EQ(peer.connections(), 1);
}

TEST(ClientInterop, FailuresArriveAsTheirErrors) {
  PeerServer peer;
  OurClient client;
  std::string addr = "127.0.0.1:" + std::to_string(peer.port());
  std::shared_ptr<monitor::MonitorServiceGetTransferContentResult> result;

  // The peer's "Invalid method name" is an unknown-method transport error.
  convoy::Error err = client.call(addr, "Frob", client.work("w", 1), result);
  EXPECT_EQ(remote::TransErrorTypeID(err), remote::kUnknownMethod) << err.Text();
  EXPECT_NE(err.Text().find("Invalid method name"), std::string::npos) << err.Text();

  // A reply later than the call's time-out: "rpc timeout", caused by the
  // connection's read time-out; the connection is dropped. (The failed call
  // above dropped its connection too, so the slow call dials a new one.)
  int before = peer.connections();
  err = client.call(addr, "GetTransferContent", client.work("sleep", 1), result, 200ms);
  EXPECT_TRUE(brisk::rpcerrors::Is(err, brisk::rpcerrors::ErrRpcTimeout)) << err.Text();
  EXPECT_TRUE(convoy::Is(err, tidewheel::ErrReadTimeout())) << err.Text();
  ASSERT_FALSE(client.call(addr, "GetTransferContent", client.work("w", 1), result));
  EXPECT_EQ(peer.connections(), before + 2);

  // Nobody listens: "get connection error".
  auto ln = tidewheel::Listen("tcp", "127.0.0.1:0");
  std::string closed = (*ln)->Addr().String();
  (*ln)->Close();
  err = client.call(closed, "GetTransferContent", client.work("w", 1), result);
  EXPECT_TRUE(brisk::rpcerrors::Is(err, brisk::rpcerrors::ErrGetConnectionError)) << err.Text();
  EXPECT_TRUE(err.Text().starts_with("get connection error")) << err.Text();
}

}  // namespace
}  // namespace convoy::tests
