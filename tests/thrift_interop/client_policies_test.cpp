// Client retry, backup-request and breaker policies against two callees on
// loopback: our MonitorService server and Apache Thrift's TThreadedServer,
// each with handlers that fail, hold or answer on demand.
#include <gtest/gtest.h>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TThreadedServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "idl/convoy/monitorservice/monitor_service.h"
#include "lib/basekit/metainfo.h"
#include "lib/rpc/client/client.h"
#include "lib/rpc/pkg/circuitbreak/cbsuite.h"
#include "lib/rpc/pkg/retry/container.h"
#include "lib/rpc/pkg/retry/stop.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "lib/rpc/pkg/utils/task_starter.h"
#include "lib/rpc/server/server.h"
#include "peer/MonitorService.h"
#include "tests/harness/process.h"

namespace convoy::tests {
namespace {

using namespace std::chrono_literals;
namespace bc = ::brisk::client;
namespace bs = ::brisk::server;
namespace re = ::brisk::rpcerrors;
namespace retry = ::brisk::retry;

// This process runs behind an ingress proxy, as far as the deadline stop
// can tell; set before the first client reads the environment.
const bool kIngress = (setenv("TRELLIS_INGRESS_ADDR", "127.0.0.1:15001", 1), true);



// Background tasks of the framework (backup attempts among them) are
// counted through its replaceable task launcher, so a test can wait until
// the last one has ended and dropped what it held before the process exits.
class Tasks {
 public:
  Tasks() {
    brisk::utils::SetTaskStarter([this](const convoy::Context& ctx, brisk::utils::Task task) {
      {
        std::lock_guard lk(mu_);
        ++running_;
      }
      brisk::utils::DefaultTaskStart(ctx, [this, task = std::move(task)]() mutable {
        task();
        task = nullptr;  // its captures go before the count does
        std::lock_guard lk(mu_);
        --running_;
        cv_.notify_all();
      });
    });
  }
  bool settle() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 30s, [&] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
};

Tasks& tasks() {
  static auto* t = new Tasks();  // installed once, before any task starts
  return *t;
}
const bool kTasksCounted = (tasks(), true);

class Gate {
 public:
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool WaitFor(std::chrono::milliseconds d) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, d, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// What both callees do, by worker id: "fail" fails, "hold" waits for the
// gate, "slowfirst" holds its first call only; every call answers with its
// number for the worker. Calls and the "RetryReq" they carried are counted.
class Behaviour {
 public:
  Gate gate;

  // The call's number, or 0 when it must fail.
  int enter(const std::string& worker, const std::string& retryReq) {
    int n;
    {
      std::lock_guard lk(mu_);
      n = ++calls_[worker];
      retryReqs_[worker].push_back(retryReq);
    }
    if (worker == "fail") return 0;
    if (worker == "hold" || (worker == "slowfirst" && n == 1)) gate.WaitFor(30s);
    std::lock_guard lk(mu_);
    ++done_[worker];
    cv_.notify_all();
    return n;
  }
  int calls(const std::string& worker) {
    std::lock_guard lk(mu_);
    return calls_[worker];
  }
  std::vector<std::string> retryReqs(const std::string& worker) {
    std::lock_guard lk(mu_);
    return retryReqs_[worker];
  }
  bool waitDone(const std::string& worker, int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 30s, [&] { return done_[worker] >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, int> calls_, done_;
  std::map<std::string, std::vector<std::string>> retryReqs_;
};

class OurImpl final : public monitor::MonitorService {
 public:
  explicit OurImpl(std::shared_ptr<Behaviour> b) : b_(std::move(b)) {}
  std::pair<std::shared_ptr<monitor::GetTransferContentResp>, convoy::Error> GetTransferContent(
      const convoy::Context& ctx, std::shared_ptr<monitor::GetTransferContentReq> req) override {
    auto [retryReq, _] = basekit::metainfo::GetPersistentValue(ctx, retry::TransitKey);
    int n = b_->enter(req ? req->WorkerID : "", retryReq);
    if (n == 0) return {nullptr, convoy::Error::New("no sub-task for you")};
    auto r = monitor::NewGetTransferContentResp();
    r->Source = monitor::NewBucketInfo();
    r->Target = monitor::NewBucketInfo();
    r->SubTaskID = n;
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
  std::shared_ptr<Behaviour> b_;
};

class PeerHandler final : public thriftpeer::MonitorServiceIf {
 public:
  explicit PeerHandler(std::shared_ptr<Behaviour> b) : b_(std::move(b)) {}
  void GetTransferContent(thriftpeer::GetTransferContentResp& out, const thriftpeer::GetTransferContentReq& req) override {
    int n = b_->enter(req.WorkerID, "");
    if (n == 0) throw std::runtime_error("no sub-task for you");
    out.SubTaskID = n;
  }
  void ReportTransferTaskInfo(thriftpeer::ReportTransferTaskInfoResp&, const thriftpeer::ReportTransferTaskInfoReq&) override {}
  void ReportLaunchedInfo(thriftpeer::ReportLaunchedInfoResp&, const thriftpeer::ReportLaunchedInfoReq&) override {}

 private:
  std::shared_ptr<Behaviour> b_;
};

// A running callee of either kind.
class Callee {
 public:
  virtual ~Callee() = default;
  virtual std::string addr() const = 0;
};

class OurCallee final : public Callee {
 public:
  explicit OurCallee(std::shared_ptr<Behaviour> b) : exit_(1) {
    port_ = harness::FreePort();
    svr_ = monitor::monitorservice::NewServer(
        std::make_shared<OurImpl>(std::move(b)),
        {bs::WithServiceAddr(brisk::utils::NewNetAddr("tcp", "127.0.0.1:" + std::to_string(port_))),
         bs::WithExitSignal([ch = exit_] { return ch; })});
    runner_ = std::thread([this] { (void)svr_->Run(); });
    if (!harness::WaitForPort(port_, 10s)) throw std::runtime_error("our server did not start");
  }
  ~OurCallee() override {
    (void)exit_.TrySend(convoy::Error());
    runner_.join();
  }
  std::string addr() const override { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  convoy::Chan<convoy::Error> exit_;
  std::shared_ptr<bs::Server> svr_;
  std::thread runner_;
};

class ApacheCallee final : public Callee {
 public:
  explicit ApacheCallee(std::shared_ptr<Behaviour> b) {
    auto sock = std::make_shared<apache::thrift::transport::TServerSocket>("127.0.0.1", 0);
    server_ = std::make_unique<apache::thrift::server::TThreadedServer>(
        std::make_shared<thriftpeer::MonitorServiceProcessor>(std::make_shared<PeerHandler>(std::move(b))), sock,
        std::make_shared<apache::thrift::transport::TBufferedTransportFactory>(),
        std::make_shared<apache::thrift::protocol::TBinaryProtocolFactory>());
    thread_ = std::thread([this] { server_->serve(); });
    while (sock->getPort() == 0) std::this_thread::yield();
    port_ = sock->getPort();
  }
  ~ApacheCallee() override {
    server_->stop();
    thread_.join();
  }
  std::string addr() const override { return "127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<apache::thrift::server::TThreadedServer> server_;
  std::thread thread_;
  int port_ = 0;
};

bc::Option withRetryPolicies(std::map<std::string, retry::Policy> policies) {
  return bc::Option{[policies](bc::Options* o, bc::DebugInfo*) { o->RetryMethodPolicies = policies; }};
}

bc::callopt::Option withRetryPolicy(retry::Policy p) {
  auto sp = std::make_shared<retry::Policy>(std::move(p));
  return bc::callopt::Option{[sp](bc::callopt::CallOptions* o, std::string*) { o->RetryPolicy = sp; }};
}

retry::Policy failurePolicy(int64_t retries, std::function<void(retry::FailurePolicy&)> more = nullptr) {
  auto fp = std::make_shared<retry::FailurePolicy>();
  fp->WithMaxRetryTimes(retries).WithRetryBreaker(0.3);
  if (more) more(*fp);
  return retry::Policy{true, retry::FailureType, fp, nullptr};
}

std::shared_ptr<retry::ShouldResultRetry> retryEveryError() {
  auto h = std::make_shared<retry::ShouldResultRetry>();
  h->ErrorRetry = [](const convoy::Error&, const std::shared_ptr<brisk::rpcinfo::RPCInfo>&) { return true; };
  return h;
}

// Attempts as our clients see them: counted by worker when they start, and
// followed until they end, also those a call abandoned on its timeout.
class Attempts {
 public:
  brisk::endpoint::Middleware middleware() {
    return [this](brisk::endpoint::Endpoint next) -> brisk::endpoint::Endpoint {
      return [this, next](const convoy::Context& ctx, std::any req, std::any resp) {
        std::string worker;
        if (auto* a = std::any_cast<std::shared_ptr<monitor::MonitorServiceGetTransferContentArgs>>(&req);
            a && *a && (*a)->Req)
          worker = (*a)->Req->WorkerID;
        {
          std::lock_guard lk(mu_);
          ++started_[worker];
          ++inflight_;
        }
        cv_.notify_all();
        convoy::Error e = next(ctx, std::move(req), std::move(resp));
        std::lock_guard lk(mu_);
        --inflight_;
        cv_.notify_all();
        return e;
      };
    };
  }
  // Attempts run on the timeout pool and may begin after their call gave
  // up on them: wait until `n` have begun.
  bool waitStarted(const std::string& worker, int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 30s, [&] { return started_[worker] >= n; });
  }
  void reset() {
    std::lock_guard lk(mu_);
    started_.clear();
  }
  // Waits until no attempt runs any more.
  bool settle() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 30s, [&] { return inflight_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, int> started_;
  int inflight_ = 0;
};

Attempts& attempts() {
  static auto* a = new Attempts();  // outlives every attempt of the process
  return *a;
}

std::shared_ptr<bc::Client> newClient(std::vector<bc::Option> extra) {
  std::vector<bc::Option> opts = {bc::WithDestService("anything"), bc::WithConnectTimeout(5s),
                                  bc::WithMiddleware(attempts().middleware(), "attempts")};
  opts.insert(opts.end(), extra.begin(), extra.end());
  auto cli = bc::NewClient(monitor::monitorservice::serviceInfo(), opts);
  if (!cli) throw std::runtime_error(cli.error().Text());
  return *cli;
}

convoy::Error fetch(const std::shared_ptr<bc::Client>& cli, convoy::Context ctx, const std::string& addr,
                    const std::string& worker, std::vector<bc::callopt::Option> more = {},
                    std::shared_ptr<monitor::MonitorServiceGetTransferContentResult>* out = nullptr) {
  std::vector<bc::callopt::Option> cos = {bc::callopt::WithHostPort(addr)};
  cos.insert(cos.end(), more.begin(), more.end());
  auto args = monitor::NewMonitorServiceGetTransferContentArgs();
  args->Req = monitor::NewGetTransferContentReq();
  args->Req->WorkerID = worker;
  auto res = monitor::NewMonitorServiceGetTransferContentResult();
  if (out != nullptr) *out = res;
  return cli->Call(bc::NewCtxWithCallOptions(ctx, cos), "GetTransferContent", std::any(args), std::any(res));
}

class ClientPolicies : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    attempts().reset();
    b_ = std::make_shared<Behaviour>();
    if (GetParam())
      callee_ = std::make_unique<ApacheCallee>(b_);
    else
      callee_ = std::make_unique<OurCallee>(b_);
  }
  void TearDown() override {
    b_->gate.Open();
    EXPECT_TRUE(attempts().settle());
    callee_.reset();
    EXPECT_TRUE(tasks().settle());
  }
  std::string addr() const { return callee_->addr(); }

  std::shared_ptr<Behaviour> b_;
  std::unique_ptr<Callee> callee_;
};

TEST_P(ClientPolicies, FailurePolicyMakesItsAttemptsAndWrapsTheLastError) {
  auto cli = newClient({withRetryPolicies({{"GetTransferContent", failurePolicy(2, [](retry::FailurePolicy& f) {
                                              f.WithSpecifiedResultRetry(retryEveryError());
                                            })}})});
  convoy::Error err = fetch(cli, convoy::Background(), addr(), "fail");
  EXPECT_EQ(b_->calls("fail"), 3);
  EXPECT_TRUE(re::Is(err, re::ErrRetryError));
  EXPECT_EQ(err.Text().rfind("retry error: remote or network error[remote]: ", 0), 0u) << err.Text();
  EXPECT_NE(err.Text().find("no sub-task for you"), std::string::npos) << err.Text();

  // Timeouts are retried without a hook; the third one is wrapped.
  auto plain = newClient({withRetryPolicies({{"GetTransferContent", failurePolicy(2)}})});
  err = fetch(plain, convoy::Background(), addr(), "hold", {bc::callopt::WithRPCTimeout(50ms)});
  EXPECT_TRUE(attempts().waitStarted("hold", 3));
  EXPECT_EQ(err.Text(), "retry error: rpc timeout: timeout=50ms, to=anything, method=GetTransferContent, remote=" +
                            addr());
}

TEST_P(ClientPolicies, WhatStopsTheFirstRetry) {
  // Timeouts not retried.
  auto noTimeouts = std::make_shared<retry::ShouldResultRetry>();
  noTimeouts->NotRetryForTimeout = true;
  auto cli = newClient({withRetryPolicies({{"GetTransferContent", failurePolicy(2, [&](retry::FailurePolicy& f) {
                                              f.WithSpecifiedResultRetry(noTimeouts);
                                            })}})});
  convoy::Error err = fetch(cli, convoy::Background(), addr(), "hold", {bc::callopt::WithRPCTimeout(50ms)});
  EXPECT_TRUE(attempts().waitStarted("hold", 1));
  EXPECT_TRUE(re::Is(err, re::ErrRpcTimeout));
  EXPECT_FALSE(re::Is(err, re::ErrRetryError));

  // A 1 ms duration limit: the second attempt never starts.
  auto limited = newClient({withRetryPolicies(
      {{"GetTransferContent", failurePolicy(2, [](retry::FailurePolicy& f) { f.WithMaxDurationMS(1); })}})});
  err = fetch(limited, convoy::Background(), addr(), "hold", {bc::callopt::WithRPCTimeout(50ms)});
  EXPECT_TRUE(attempts().waitStarted("hold", 2));
  EXPECT_EQ(err.Text(), "retry error: retry[0] failed, exceed max duration, to=anything, method=GetTransferContent, "
                        "remote=" + addr());

  // The request is itself a retry from upstream.
  auto every = newClient({withRetryPolicies({{"GetTransferContent", failurePolicy(2, [](retry::FailurePolicy& f) {
                                                f.WithSpecifiedResultRetry(retryEveryError());
                                              })}})});
  auto upstream = basekit::metainfo::WithPersistentValue(convoy::Background(), retry::TransitKey, "1");
  err = fetch(every, upstream, addr(), "fail");
  EXPECT_EQ(b_->calls("fail"), 1);
  EXPECT_EQ(err.Text().rfind("remote or network error[chain stop retry]: ", 0), 0u) << err.Text();

  // The deadline the ingress proxy passed down is used up.
  auto ddl = newClient({withRetryPolicies({{"GetTransferContent", failurePolicy(2, [](retry::FailurePolicy& f) {
                                              f.WithSpecifiedResultRetry(retryEveryError()).WithDDLStop();
                                            })}})});
  auto spent = basekit::metainfo::WithPersistentValue(convoy::Background(), "DDL_REMAIN_TIME", "0");
  err = fetch(ddl, spent, addr(), "fail");
  EXPECT_EQ(b_->calls("fail"), 2);
  EXPECT_EQ(err.Text().rfind("remote or network error[ddl stop retry, ddlRemainUS=0]: ", 0), 0u) << err.Text();
  auto ample = basekit::metainfo::WithPersistentValue(
      basekit::metainfo::WithPersistentValue(convoy::Background(), "DDL_REMAIN_TIME", "600000000"),
      "INGRESS_START_TIME",
      std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count()));
  (void)fetch(ddl, ample, addr(), "fail");
  EXPECT_EQ(b_->calls("fail"), 5);
}

TEST_P(ClientPolicies, RetryBreakerStopsRetriesAtItsErrorRate) {
  auto cli = newClient({withRetryPolicies({{"GetTransferContent", failurePolicy(2, [](retry::FailurePolicy& f) {
                                              f.WithSpecifiedResultRetry(retryEveryError()).WithRetryBreaker(0.1);
                                            })}})});
  for (int i = 0; i < 3; ++i) (void)fetch(cli, convoy::Background(), addr(), "fail");
  EXPECT_EQ(b_->calls("fail"), 9);
  // The tenth sample makes the breaker's rate count: no second attempt.
  convoy::Error err = fetch(cli, convoy::Background(), addr(), "fail");
  EXPECT_EQ(b_->calls("fail"), 10);
  EXPECT_NE(err.Text().find("[retried 0, retry circuit break, errRate=1.000, sample=10]: "), std::string::npos)
      << err.Text();
}

TEST_P(ClientPolicies, BackupRequestAnswersWhileTheFirstReplyIsRefused) {
  // Counts the attempts below the retryer and keeps the error of each.
  auto mu = std::make_shared<std::mutex>();
  auto errs = std::make_shared<std::vector<convoy::Error>>();
  auto cli = newClient({bc::WithMiddleware(
      [mu, errs](brisk::endpoint::Endpoint next) -> brisk::endpoint::Endpoint {
        return [mu, errs, next](const convoy::Context& ctx, std::any req, std::any resp) {
          convoy::Error e = next(ctx, std::move(req), std::move(resp));
          std::lock_guard lk(*mu);
          errs->push_back(e);
          return e;
        };
      },
      "attempts")});
  auto bp = std::make_shared<retry::BackupPolicy>();
  bp->RetryDelayMS = 10;
  bp->WithMaxRetryTimes(1);
  std::shared_ptr<monitor::MonitorServiceGetTransferContentResult> res;
  convoy::Error err = fetch(cli, convoy::Background(), addr(), "slowfirst",
                            {withRetryPolicy(retry::Policy{true, retry::BackupType, nullptr, bp})}, &res);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_NE(res->Success, nullptr);
  EXPECT_EQ(res->Success->SubTaskID, 2) << "the backup's answer";

  // The first call answers now; its attempt may not take the reply.
  b_->gate.Open();
  ASSERT_TRUE(b_->waitDone("slowfirst", 2));
  for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::yield()) {
    std::lock_guard lk(*mu);
    if (errs->size() == 2) break;
  }
  std::lock_guard lk(*mu);
  ASSERT_EQ(errs->size(), 2u);
  EXPECT_FALSE((*errs)[0]);
  EXPECT_TRUE(re::Is((*errs)[1], re::ErrRpcCallFinished)) << (*errs)[1].Text();
  EXPECT_EQ(res->Success->SubTaskID, 2) << "the refused attempt wrote into the caller's response";
}

INSTANTIATE_TEST_SUITE_P(Callees, ClientPolicies, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Apache" : "Ours"; });

// Persistent metadata needs a framing that carries it: our server only.
TEST(ClientPoliciesOurServer, TheSecondAttemptCarriesItsRetryNumber) {
  auto b = std::make_shared<Behaviour>();
  OurCallee callee(b);
  auto mu = std::make_shared<std::mutex>();
  auto tags = std::make_shared<std::vector<std::string>>();
  auto cli = newClient(
      {bc::WithTransportProtocol(brisk::serviceinfo::Protocol::PlvHeader),
       withRetryPolicies({{"GetTransferContent", failurePolicy(1, [](retry::FailurePolicy& f) {
                             f.WithSpecifiedResultRetry(retryEveryError());
                           })}}),
       bc::WithMiddleware(
           [mu, tags](brisk::endpoint::Endpoint next) -> brisk::endpoint::Endpoint {
             return [mu, tags, next](const convoy::Context& ctx, std::any req, std::any resp) {
               auto ri = brisk::rpcinfo::GetRPCInfo(ctx);
               std::lock_guard lk(*mu);
               tags->push_back(ri->To()->Tag("retry").first);
               return next(ctx, std::move(req), std::move(resp));
             };
           },
           "tags")});
  (void)fetch(cli, convoy::Background(), callee.addr(), "fail");
  EXPECT_EQ(b->retryReqs("fail"), (std::vector<std::string>{"", "1"}));
  std::lock_guard lk(*mu);
  EXPECT_EQ(*tags, (std::vector<std::string>{"", "1"}));
}

TEST(ClientPoliciesBreakers, InstanceBreakerOpensOnConnectionFailuresAndLeavesWithItsInstance) {
  std::string closed = "127.0.0.1:" + std::to_string(harness::FreePort());
  auto suite = brisk::circuitbreak::NewCBSuite(nullptr);
  suite->UpdateInstanceCBConfig({true, 0.5, 2});
  std::shared_ptr<brisk::event::Bus> bus = brisk::event::NewEventBus();
  std::shared_ptr<brisk::event::Queue> events = brisk::event::NewQueue(brisk::event::kMaxEventNum);
  auto cli = newClient({bc::Option{[&](bc::Options* o, bc::DebugInfo*) {
    o->CBSuite = suite;
    o->Bus = bus;
    o->Events = events;
  }}});
  for (int i = 0; i < 2; ++i) {
    convoy::Error err = fetch(cli, convoy::Background(), closed, "w");
    EXPECT_TRUE(re::Is(err, re::ErrGetConnectionError)) << err.Text();
  }
  convoy::Error refused = fetch(cli, convoy::Background(), closed, "w");
  EXPECT_EQ(refused.Text(), "forbidden by circuitbreaker: instance circuitbreak");
  brisk::event::EventPtr ev;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; !ev && std::chrono::steady_clock::now() < deadline;
       std::this_thread::yield())
    for (const auto& e : events->Dump())
      if (e->Name == "instance_cb") ev = e;
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->Detail, closed + ": CLOSED -> OPEN, (succ: 0, err: 2, timeout: 0, rate: 1.000000)");

  brisk::discovery::Change ch;
  ch.Removed.push_back(brisk::discovery::NewInstance("tcp", closed, 10));
  bus->DispatchAndWait(std::make_shared<brisk::event::Event>(brisk::event::Event{"discovery_change", {}, "", ch}));
  convoy::Error again = fetch(cli, convoy::Background(), closed, "w");
  EXPECT_TRUE(re::Is(again, re::ErrGetConnectionError)) << again.Text();
}

}  // namespace
}  // namespace convoy::tests

namespace convoy::tests {
namespace {

TEST(ClientPoliciesFallback, ClientAndCallOptionFallbacks) {
  auto b = std::make_shared<Behaviour>();
  OurCallee callee(b);
  auto fill = brisk::fallback::NewFallbackPolicy(
      [](const convoy::Context&, brisk::utils::BriskArgs&, brisk::utils::BriskResult& result, const convoy::Error&) {
        auto r = monitor::NewGetTransferContentResp();
        r->SubTaskID = 99;
        result.SetSuccess(std::any(r));
        return convoy::Error();
      });
  auto cli = newClient({bc::Option{[fill](bc::Options* o, bc::DebugInfo*) { o->Fallback = fill; }}});
  std::shared_ptr<monitor::MonitorServiceGetTransferContentResult> res;
  convoy::Error err = fetch(cli, convoy::Background(), callee.addr(), "fail", {}, &res);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_NE(res->Success, nullptr);
  EXPECT_EQ(res->Success->SubTaskID, 99);

  // A call option's fallback is used instead of the client's.
  auto replace = brisk::fallback::NewFallbackPolicy(
      [](const convoy::Context&, brisk::utils::BriskArgs&, brisk::utils::BriskResult&, const convoy::Error&) {
        return convoy::Error::New("from the call's fallback");
      });
  bc::callopt::Option withFallback{[replace](bc::callopt::CallOptions* o, std::string*) { o->Fallback = replace; }};
  err = fetch(cli, convoy::Background(), callee.addr(), "fail", {withFallback}, &res);
  EXPECT_EQ(err.Text(), "from the call's fallback");
  EXPECT_EQ(res->Success, nullptr);
}

}  // namespace
}  // namespace convoy::tests
