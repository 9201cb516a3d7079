// Our RPC server on Tidewheel (default codec, default server handler,
// transport server, remote server) serving MonitorService on loopback,
// called by Apache Thrift's generated C++ client over TSocket with a
// buffered (bare payload) or a framed transport.
#include <gtest/gtest.h>

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransportException.h>

#include <atomic>
#include <thread>

#include "lib/rpc/pkg/protocol/bthrift/memory_protocol.h"
#include "lib/rpc/pkg/remote/bound/bound.h"
#include "lib/rpc/pkg/remote/codec/default_codec.h"
#include "lib/rpc/pkg/remote/codec/thrift/thrift_codec.h"
#include "lib/rpc/pkg/remote/payload_codec_registry.h"
#include "lib/rpc/pkg/remote/remotesvr/server.h"
#include "lib/rpc/pkg/remote/trans/detection/detection.h"
#include "lib/rpc/pkg/remote/trans/tidewheel/binding.h"
#include "lib/tidewheel/connection.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>
#include "lib/rpc/pkg/remote/trans_pipeline.h"
#include "peer/MonitorService.h"
#include "tests/thrift_interop/monitor_samples.h"

namespace convoy::tests {
namespace {

using namespace std::chrono_literals;
namespace remote = ::brisk::remote;
namespace rpcinfo = ::brisk::rpcinfo;
using apache::thrift::TApplicationException;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TFramedTransport;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransport;

template <typename Peer, typename M>
Peer asPeer(const M& m) {
  brisk::bthrift::MemoryProtocol p;
  EXPECT_FALSE(m.Write(p));
  std::vector<uint8_t> b = p.Bytes();
  auto mem = std::make_shared<apache::thrift::transport::TMemoryBuffer>(b.data(), uint32_t(b.size()));
  TBinaryProtocol proto(mem);
  Peer x;
  x.read(&proto);
  return x;
}

// The call information of a server connection, made once and reset per request.
std::shared_ptr<rpcinfo::RPCInfo> initOrReset(std::shared_ptr<rpcinfo::RPCInfo> ri,
                                              const std::optional<brisk::utils::NetAddr>& addr) {
  if (!ri) {
    return rpcinfo::NewRPCInfo(rpcinfo::NewEndpointInfo("", "", addr, std::nullopt),
                               rpcinfo::NewEndpointInfo("MonitorService", "", std::nullopt, std::nullopt),
                               rpcinfo::NewServerInvocation(), rpcinfo::NewRPCConfig(), rpcinfo::NewRPCStats());
  }
  if (auto from = rpcinfo::AsMutableEndpointInfo(ri->From())) {
    from->Reset();
    (void)from->SetAddress(addr);
  }
  if (auto inv = std::dynamic_pointer_cast<rpcinfo::InvocationSetter>(ri->Invocation())) inv->Reset();
  return ri;
}

std::atomic<bool> slowStarted{false};

// MonitorService as scripted for tests: the next sub-task, "fail" fails,
// "fault" raises a fault, "slow" answers 300 ms late.
convoy::Error invoke(const convoy::Context& ctx, std::any args, std::any result) {
  auto ri = rpcinfo::GetRPCInfo(ctx);
  std::string method = ri->Invocation()->MethodName();
  if (method == "GetTransferContent") {
    auto a = std::any_cast<std::shared_ptr<monitor::MonitorServiceGetTransferContentArgs>>(args);
    auto r = std::any_cast<std::shared_ptr<monitor::MonitorServiceGetTransferContentResult>>(result);
    if (a->Req->WorkerID == "fail") return convoy::Error::New("scripted failure for " + a->Req->WorkerID);
    if (a->Req->WorkerID == "fault") throw std::runtime_error("scripted fault");
    if (a->Req->WorkerID == "slow") {
      slowStarted = true;
      std::this_thread::sleep_for(300ms);
    }
    r->Success = ReplyWithObjects(3);
    r->Success->SubTaskID = a->Req->SubTaskID + 1;
    return {};
  }
  if (method == "ReportTransferTaskInfo") {
    auto r = std::any_cast<std::shared_ptr<monitor::MonitorServiceReportTransferTaskInfoResult>>(result);
    r->Success = monitor::NewReportTransferTaskInfoResp();
    r->Success->Code = 0;
    return {};
  }
  auto r = std::any_cast<std::shared_ptr<monitor::MonitorServiceReportLaunchedInfoResult>>(result);
  r->Success = monitor::NewReportLaunchedInfoResp();
  return {};
}

class OurServer {
 public:
  explicit OurServer(std::shared_ptr<remote::InboundHandler> limit = nullptr,
                     std::vector<std::shared_ptr<remote::ServerTransHandlerFactory>> detectable = {}) {
    remote::PutPayloadCode(brisk::serviceinfo::PayloadCodec::Thrift, brisk::codec::thrift::NewThriftCodec());
    opt_.SvcInfo = MonitorServiceForTests();
    opt_.TransServerFactory = remote::trans::tidewheelbind::NewTransServerFactory();
    opt_.SvrHandlerFactory = remote::trans::detection::NewSvrTransHandlerFactory(
        remote::trans::tidewheelbind::NewSvrTransHandlerFactory(), std::move(detectable));
    opt_.Codec = brisk::codec::NewDefaultCodec();
    opt_.Address = brisk::utils::NewNetAddr("tcp", "127.0.0.1:0");
    opt_.ExitWaitTime = 5s;
    opt_.MaxConnectionIdleTime = 10min;
    opt_.ReadWriteTimeout = 30s;
    opt_.InitOrResetRPCInfoFunc = initOrReset;
    auto handler = *opt_.SvrHandlerFactory->NewTransHandler(opt_);
    dynamic_cast<remote::InvokeHandleFuncSetter&>(*handler).SetInvokeHandleFunc(invoke);
    pipeline_ = remote::NewTransPipeline(handler);
    if (limit) pipeline_->AddInboundHandler(limit);
    server_ = *remote::remotesvr::NewServer(opt_, invoke, pipeline_);
    done_ = server_->Start();
    auto early = done_.TryRecv();
    EXPECT_FALSE(early.has_value() && *early) << (early.has_value() ? early->Text() : "");
    auto addr = server_->Address();
    EXPECT_TRUE(addr.has_value());
    port_ = addr ? std::stoi(addr->String().substr(addr->String().rfind(':') + 1)) : 0;
  }
  ~OurServer() {
    EXPECT_FALSE(server_->Stop());
    auto r = done_.Recv(convoy::Background());
    EXPECT_TRUE(r.has_value() && !*r) << (r.has_value() ? r->Text() : r.error().Text());
    EXPECT_FALSE(server_->Address().has_value());
  }
  int port() const { return port_; }
  remote::remotesvr::Server& server() { return *server_; }

 private:
  remote::ServerOption opt_;
  std::shared_ptr<remote::TransPipeline> pipeline_;
  std::shared_ptr<remote::remotesvr::Server> server_;
  convoy::Chan<convoy::Error> done_;
  int port_ = 0;
};

struct Client {
  Client(int port, bool framed) {
    socket = std::make_shared<TSocket>("127.0.0.1", port);
    socket->setRecvTimeout(20000);
    trans = framed ? std::shared_ptr<TTransport>(std::make_shared<TFramedTransport>(socket))
                   : std::shared_ptr<TTransport>(std::make_shared<TBufferedTransport>(socket));
    proto = std::make_shared<TBinaryProtocol>(trans);
    client = std::make_unique<thriftpeer::MonitorServiceClient>(proto);
    trans->open();
  }
  std::shared_ptr<TSocket> socket;
  std::shared_ptr<TTransport> trans;
  std::shared_ptr<TBinaryProtocol> proto;
  std::unique_ptr<thriftpeer::MonitorServiceClient> client;
};

thriftpeer::GetTransferContentReq work(const std::string& worker, int64_t sub) {
  thriftpeer::GetTransferContentReq req;
  req.WorkerID = worker;
  req.SubTaskID = sub;
  return req;
}

TEST(ServerInterop, ApacheClientCallsEveryMethodInBothFramings) {
  OurServer server;
  Rng rng(5);
  for (bool framed : {false, true}) {
    SCOPED_TRACE(framed ? "framed" : "buffered");
    Client c(server.port(), framed);
    thriftpeer::GetTransferContentResp resp;
    c.client->GetTransferContent(resp, work("w1", 41));
    EXPECT_EQ(resp.SubTaskID, 42);
    EXPECT_EQ(resp.ObjectList.size(), 3u);

    auto report = asPeer<thriftpeer::ReportTransferTaskInfoReq>(*RandomReport(rng));
    thriftpeer::ReportTransferTaskInfoResp rresp;
    c.client->ReportTransferTaskInfo(rresp, report);
    EXPECT_EQ(rresp.Code, 0);

    thriftpeer::ReportLaunchedInfoReq launched;
    launched.WorkerID = "w1";
    thriftpeer::ReportLaunchedInfoResp lresp;
    c.client->ReportLaunchedInfo(lresp, launched);

    // A failing implementation answers an internal error; the connection stays.
    try {
      c.client->GetTransferContent(resp, work("fail", 1));
      ADD_FAILURE() << "no exception";
    } catch (const TApplicationException& e) {
      EXPECT_EQ(e.getType(), TApplicationException::INTERNAL_ERROR);
      EXPECT_EQ(std::string(e.what()), "scripted failure for fail");
    }
    c.client->GetTransferContent(resp, work("w1", 7));
    EXPECT_EQ(resp.SubTaskID, 8);
  }
}

TEST(ServerInterop, UnknownMethodIsAnsweredThenTheConnectionCloses) {
  OurServer server;
  for (bool framed : {false, true}) {
    SCOPED_TRACE(framed ? "framed" : "buffered");
    Client c(server.port(), framed);
    c.proto->writeMessageBegin("Frob", apache::thrift::protocol::T_CALL, 3);
    c.proto->writeStructBegin("Frob_args");
    c.proto->writeFieldStop();
    c.proto->writeStructEnd();
    c.proto->writeMessageEnd();
    c.trans->flush();
    std::string name;
    apache::thrift::protocol::TMessageType type;
    int32_t seq = 0;
    c.proto->readMessageBegin(name, type, seq);
    EXPECT_EQ(type, apache::thrift::protocol::T_EXCEPTION);
    EXPECT_EQ(name, "Frob");
    EXPECT_EQ(seq, 3);
    TApplicationException e;
    e.read(c.proto.get());
    c.proto->readMessageEnd();
    c.trans->readEnd();
    EXPECT_EQ(e.getType(), TApplicationException::UNKNOWN_METHOD);
    EXPECT_EQ(std::string(e.what()), "unknown method Frob");
    // The server closed the connection: the next read ends.
    EXPECT_THROW(
        {
          thriftpeer::GetTransferContentResp resp;
          c.client->GetTransferContent(resp, work("w1", 1));
        },
        apache::thrift::transport::TTransportException);
  }
}

TEST(ServerInterop, TwoHundredConcurrentClients) {
  OurServer server;
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 200; ++i) {
    clients.emplace_back([&, i] {
      try {
        Client c(server.port(), i % 2 == 0);
        for (int k = 0; k < 5; ++k) {
          thriftpeer::GetTransferContentResp resp;
          c.client->GetTransferContent(resp, work("w", i * 10 + k));
          if (resp.SubTaskID == i * 10 + k + 1) ok.fetch_add(1);
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << "client " << i << ": " << e.what();
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), 1000);
}

TEST(ServerInterop, AFaultEndsItsConnectionOnly) {
  OurServer server;
  Client other(server.port(), false);
  Client faulty(server.port(), true);
  thriftpeer::GetTransferContentResp resp;
  EXPECT_THROW(faulty.client->GetTransferContent(resp, work("fault", 1)), apache::thrift::transport::TTransportException);
  other.client->GetTransferContent(resp, work("w", 5));
  EXPECT_EQ(resp.SubTaskID, 6);
}

TEST(ServerInterop, GracefulStopLetsARequestInFlightFinish) {
  slowStarted = false;
  auto server = std::make_unique<OurServer>();
  Client c(server->port(), true);
  std::atomic<int64_t> answered{-1};
  std::thread call([&] {
    thriftpeer::GetTransferContentResp resp;
    c.client->GetTransferContent(resp, work("slow", 9));
    answered = resp.SubTaskID;
  });
  // Stop once the request is being served (the slow worker holds it 300 ms).
  for (auto until = std::chrono::steady_clock::now() + 10s; !slowStarted && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(1ms);
  server.reset();  // Stop: waits up to the exit wait for the busy connection
  call.join();
  EXPECT_EQ(answered.load(), 10);
}

TEST(ServerInterop, BusyPortIsReportedAtOnce) {
  auto ln = tidewheel::Listen("tcp", "127.0.0.1:0");
  ASSERT_TRUE(ln);
  remote::ServerOption opt;
  opt.SvcInfo = MonitorServiceForTests();
  opt.TransServerFactory = remote::trans::tidewheelbind::NewTransServerFactory();
  opt.Address = brisk::utils::NewNetAddr("tcp", (*ln)->Addr().String());
  opt.ExitWaitTime = 1s;
  auto s = *remote::remotesvr::NewServer(opt, invoke, nullptr);
  auto done = s->Start();
  auto got = done.TryRecv();
  ASSERT_TRUE(got.has_value());
  EXPECT_NE(got->Text().find("Address already in use"), std::string::npos) << got->Text();
  EXPECT_FALSE(s->Address().has_value());
  EXPECT_FALSE(s->Stop());
}

class Reports final : public brisk::limiter::LimitReporter {
 public:
  void ConnOverloadReport() override { conns.fetch_add(1); }
  void QPSOverloadReport() override { qps.fetch_add(1); }
  std::atomic<int> conns{0}, qps{0};
};

TEST(ServerInterop, ConnectionLimitClosesTheThirdConnection) {
  auto reports = std::make_shared<Reports>();
  auto conns = brisk::limiter::NewConnectionLimiter(2);
  OurServer server(remote::bound::NewServerLimiterHandler(conns, std::make_shared<brisk::limiter::DummyRateLimiter>(),
                                                          reports, false));
  auto first = std::make_unique<Client>(server.port(), false);
  Client second(server.port(), true);
  thriftpeer::GetTransferContentResp resp;
  first->client->GetTransferContent(resp, work("w", 1));
  second.client->GetTransferContent(resp, work("w", 2));
  {
    Client third(server.port(), false);
    EXPECT_THROW(third.client->GetTransferContent(resp, work("w", 3)), apache::thrift::transport::TTransportException);
  }
  EXPECT_EQ(reports->conns.load(), 1);
  // Once one of the first two leaves, a new connection is served.
  first.reset();
  bool served = false;
  for (auto until = std::chrono::steady_clock::now() + 10s; !served && std::chrono::steady_clock::now() < until;) {
    try {
      Client again(server.port(), false);
      again.client->GetTransferContent(resp, work("w", 4));
      served = resp.SubTaskID == 5;
    } catch (const apache::thrift::transport::TTransportException&) {
      std::this_thread::sleep_for(10ms);  // the close has not been processed yet
    }
  }
  EXPECT_TRUE(served);
}

TEST(ServerInterop, RequestRateLimitRefusesOnceTheShareIsSpent) {
  auto reports = std::make_shared<Reports>();
  // A share of 2 per hour-long interval: two requests pass, the third is refused.
  OurServer server(remote::bound::NewServerLimiterHandler(std::make_shared<brisk::limiter::DummyConcurrencyLimiter>(),
                                                          brisk::limiter::NewQPSLimiter(1h, 2), reports, true));
  Client c(server.port(), true);
  thriftpeer::GetTransferContentResp resp;
  c.client->GetTransferContent(resp, work("w", 1));
  c.client->GetTransferContent(resp, work("w", 2));
  try {
    c.client->GetTransferContent(resp, work("w", 3));
    ADD_FAILURE() << "no refusal";
  } catch (const TApplicationException& e) {
    EXPECT_EQ(e.getType(), TApplicationException::INTERNAL_ERROR);
    EXPECT_EQ(std::string(e.what()), "request over limit: request too frequent");
  }
  EXPECT_EQ(reports->qps.load(), 1);
}

// A stand-in for the HTTP/2 handler: matches the first 8 bytes of the
// client preface and answers "h2!" before closing.
class PrefaceHandler final : public remote::trans::detection::DetectableServerTransHandler {
 public:
  convoy::Error ProtocolMatch(const convoy::Context&, const remote::ConnPtr& conn) override {
    auto& c = dynamic_cast<tidewheel::Connection&>(*conn);
    auto b = c.Peek(8);
    if (!b) return b.error();
    if (std::string_view(reinterpret_cast<const char*>(b->data()), 8) != "PRI * HT")
      return convoy::Error::New("error protocol not match");
    return {};
  }
  remote::CtxErr OnActive(const convoy::Context& ctx, const remote::ConnPtr&) override {
    activations.fetch_add(1);
    return {ctx, {}};
  }
  convoy::Error OnRead(const convoy::Context&, const remote::ConnPtr& conn) override {
    auto& c = dynamic_cast<tidewheel::Connection&>(*conn);
    (void)c.Skip(c.Len());
    (void)c.Release();
    (void)c.WriteString("h2!");
    (void)c.Flush();
    return convoy::Error::New("done");  // the transport closes the connection
  }
  void OnInactive(const convoy::Context&, const remote::ConnPtr&) override { inactive.fetch_add(1); }
  void OnError(const convoy::Context&, const convoy::Error&, const remote::ConnPtr&) override {}
  remote::CtxErr OnMessage(const convoy::Context& c, const remote::MessagePtr&, const remote::MessagePtr&) override {
    return {c, {}};
  }
  remote::CtxErr Read(const convoy::Context& c, const remote::ConnPtr&, const remote::MessagePtr&) override { return {c, {}}; }
  remote::CtxErr Write(const convoy::Context& c, const remote::ConnPtr&, const remote::MessagePtr&) override { return {c, {}}; }
  void SetPipeline(remote::TransPipeline*) override {}
  std::atomic<int> activations{0}, inactive{0};
};

class PrefaceFactory final : public remote::ServerTransHandlerFactory {
 public:
  convoy::Result<std::shared_ptr<remote::ServerTransHandler>> NewTransHandler(const remote::ServerOption&) override {
    return std::shared_ptr<remote::ServerTransHandler>(handler);
  }
  std::shared_ptr<PrefaceHandler> handler = std::make_shared<PrefaceHandler>();
};

int rawConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

TEST(ServerInterop, OnePortTellsHTTP2FromThrift) {
  auto factory = std::make_shared<PrefaceFactory>();
  OurServer server(nullptr, {factory});
  // The preface goes to the detectable handler.
  int fd = rawConnect(server.port());
  std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  ASSERT_EQ(::write(fd, preface.data(), preface.size()), ssize_t(preface.size()));
  char buf[16] = {};
  std::string got;
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  ::close(fd);
  EXPECT_EQ(got, "h2!");
  EXPECT_EQ(factory->handler->activations.load(), 1);
  // A Thrift client on the same port is served by the default handler.
  Client c(server.port(), true);
  thriftpeer::GetTransferContentResp resp;
  c.client->GetTransferContent(resp, work("w", 1));
  EXPECT_EQ(resp.SubTaskID, 2);
  // A connection that closes without a byte chooses nothing; one that sends
  // fewer than 8 bytes and closes goes to the default handler (which fails
  // to decode them and closes).
  ::close(rawConnect(server.port()));
  int shortFd = rawConnect(server.port());
  ASSERT_EQ(::write(shortFd, "PRI", 3), 3);
  ::shutdown(shortFd, SHUT_WR);
  std::string rest;
  for (ssize_t n; (n = ::read(shortFd, buf, sizeof buf)) > 0;) rest.append(buf, size_t(n));
  ::close(shortFd);
  EXPECT_EQ(rest, "");
  EXPECT_EQ(factory->handler->activations.load(), 1);
}

}  // namespace
}  // namespace convoy::tests
