// The MonitorService server stub and Brisk clients built the executor's way,
// talking over real TCP on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "idl/convoy/monitorservice/monitor_service.h"
#include "lib/rpc/client/client.h"
#include "lib/rpc/pkg/remote/connpool/pools.h"
#include "lib/rpc/pkg/rpcerrors/errors.h"
#include "lib/rpc/server/server.h"
#include "lib/tidewheel/listener.h"
#include "tests/harness/process.h"

namespace {

using namespace std::chrono_literals;
namespace bc = brisk::client;
namespace bs = brisk::server;
namespace harness = convoy::tests::harness;

// A gate tests open when they decide; waiters block until then.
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

// Handlers of the worker "nap" still running (process-wide).
std::atomic<int> napping{0};

// The implementation: sub-tasks carry K objects; reports are remembered.
class Impl final : public monitor::MonitorService {
 public:
  std::atomic<int> objects{3};
  std::atomic<int64_t> reportedObjects{0};
  std::atomic<int> launches{0};
  Gate release;  // "hold" workers wait for it
  std::atomic<int> held{0};

  std::pair<std::shared_ptr<monitor::GetTransferContentResp>, convoy::Error> GetTransferContent(
      const convoy::Context&, std::shared_ptr<monitor::GetTransferContentReq> req) override {
    std::string w = req ? req->WorkerID : "";
    if (w == "boom") throw std::runtime_error("boom");
    if (w == "fail") return {nullptr, convoy::Error::New("no sub-task for you")};
    if (w == "nap") {
      napping.fetch_add(1);
      std::this_thread::sleep_for(30ms);
      napping.fetch_sub(1);
    }
    if (w == "hold") {
      held.fetch_add(1);
      release.WaitFor(30s);
    }
    return {reply(req), {}};
  }
  std::pair<std::shared_ptr<monitor::ReportLaunchedInfoResp>, convoy::Error> ReportLaunchedInfo(
      const convoy::Context&, std::shared_ptr<monitor::ReportLaunchedInfoReq>) override {
    launches.fetch_add(1);
    return {monitor::NewReportLaunchedInfoResp(), {}};
  }
  std::pair<std::shared_ptr<monitor::ReportTransferTaskInfoResp>, convoy::Error> ReportTransferTaskInfo(
      const convoy::Context&, std::shared_ptr<monitor::ReportTransferTaskInfoReq> req) override {
    auto r = monitor::NewReportTransferTaskInfoResp();
    int64_t n = 0;
    if (req)
      for (const auto& st : req->SubTaskInfos) n += static_cast<int64_t>(st ? st->ObjectList.size() : 0);
    reportedObjects.fetch_add(n);
    r->Code = static_cast<int32_t>(n);
    return {r, {}};
  }

  std::shared_ptr<monitor::GetTransferContentResp> reply(const std::shared_ptr<monitor::GetTransferContentReq>& req) {
    auto r = monitor::NewGetTransferContentResp();
    r->SubTaskID = (req ? req->SubTaskID : 0) + 1;
    r->Source = monitor::NewBucketInfo();
    r->Source->BucketName = "src-" + (req ? req->WorkerID : std::string());
    r->Target = monitor::NewBucketInfo();
    for (int i = 0; i < objects.load(); ++i) {
      auto o = monitor::NewObjectInfo();
      o->ObjectName = "obj-" + std::to_string(i);
      r->ObjectList.push_back(o);
    }
    return r;
  }
};

// A running MonitorService server on a free port of 127.0.0.1.
class Served {
 public:
  explicit Served(std::shared_ptr<Impl> impl, std::vector<bs::Option> extra = {}) : exit_(1) {
    port_ = harness::FreePort();
    std::vector<bs::Option> opts = {
        bs::WithServiceAddr(brisk::utils::NewNetAddr("tcp", "127.0.0.1:" + std::to_string(port_))),
        bs::WithExitSignal([ch = exit_] { return ch; })};
    opts.insert(opts.end(), extra.begin(), extra.end());
    svr_ = monitor::monitorservice::NewServer(std::move(impl), opts);
    runner_ = std::thread([this] { runErr_ = svr_->Run(); });
    ready_ = harness::WaitForPort(port_, 10s);
  }
  ~Served() { Stop(); }
  void Stop() {
    if (runner_.joinable()) {
      (void)exit_.TrySend(convoy::Error());
      runner_.join();
    }
  }
  bool ready() const { return ready_; }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  convoy::Error runErr() const { return runErr_; }
  const std::shared_ptr<bs::Server>& server() const { return svr_; }

 private:
  int port_ = 0;
  convoy::Chan<convoy::Error> exit_;
  std::shared_ptr<bs::Server> svr_;
  std::thread runner_;
  convoy::Error runErr_;
  bool ready_ = false;
};

// The executor's client: destination "anything", 60 s RPC and connect timeouts.
std::shared_ptr<bc::Client> executorClient(std::vector<bc::Option> extra = {}) {
  std::vector<bc::Option> opts = {bc::WithDestService("anything"), bc::WithRPCTimeout(60s),
                                  bc::WithConnectTimeout(60s)};
  opts.insert(opts.end(), extra.begin(), extra.end());
  auto cli = bc::NewClient(monitor::monitorservice::serviceInfo(), opts);
  if (!cli) throw std::runtime_error(cli.error().Text());
  return *cli;
}

convoy::Context at(const std::string& addr, std::vector<bc::callopt::Option> more = {}) {
  std::vector<bc::callopt::Option> cos = {bc::callopt::WithHostPort(addr)};
  cos.insert(cos.end(), more.begin(), more.end());
  return bc::NewCtxWithCallOptions(convoy::Background(), cos);
}

convoy::Error fetch(const std::shared_ptr<bc::Client>& cli, const convoy::Context& ctx, const std::string& worker,
                    std::shared_ptr<monitor::MonitorServiceGetTransferContentResult>& out) {
  auto args = monitor::NewMonitorServiceGetTransferContentArgs();
  args->Req = monitor::NewGetTransferContentReq();
  args->Req->WorkerID = worker;
  out = monitor::NewMonitorServiceGetTransferContentResult();
  return cli->Call(ctx, "GetTransferContent", std::any(args), std::any(out));
}

TEST(RPCAssembly, SixtyFourExecutorsFetchAndReportTenThousandObjects) {
  auto impl = std::make_shared<Impl>();
  Served s(impl);
  ASSERT_TRUE(s.ready());
  constexpr int kClients = 64;
  constexpr int kObjects = 10000;
  std::atomic<int> ok{0};
  std::vector<std::string> failures(kClients);
  std::vector<std::thread> ts;
  for (int c = 0; c < kClients; ++c) {
    ts.emplace_back([&, c] {
      auto cli = executorClient();
      auto ctx = at(s.addr());
      std::string worker = "w" + std::to_string(c);
      std::shared_ptr<monitor::MonitorServiceGetTransferContentResult> got;
      if (auto e = fetch(cli, ctx, worker, got)) {
        failures[c] = "fetch: " + e.Text();
        return;
      }
      auto want = impl->reply([&] {
        auto r = monitor::NewGetTransferContentReq();
        r->WorkerID = worker;
        return r;
      }());
      if (!got->Success || got->Success->MarshalJSON() != want->MarshalJSON()) {
        failures[c] = "fetch reply differs";
        return;
      }
      auto la = monitor::NewMonitorServiceReportLaunchedInfoArgs();
      la->Req = monitor::NewReportLaunchedInfoReq();
      la->Req->WorkerID = worker;
      auto lr = monitor::NewMonitorServiceReportLaunchedInfoResult();
      if (auto e = cli->Call(ctx, "ReportLaunchedInfo", std::any(la), std::any(lr)); e || !lr->Success) {
        failures[c] = "launch: " + e.Text();
        return;
      }
      auto ra = monitor::NewMonitorServiceReportTransferTaskInfoArgs();
      ra->Req = monitor::NewReportTransferTaskInfoReq();
      ra->Req->WorkerID = worker;
      auto st = monitor::NewSubTaskInfo();
      st->SubTaskID = got->Success->SubTaskID;
      for (int i = 0; i < kObjects; ++i) {
        auto o = monitor::NewObjectReport();
        o->ObjectName = "obj-" + std::to_string(i);
        st->ObjectList.push_back(o);
      }
      ra->Req->SubTaskInfos.push_back(st);
      auto rr = monitor::NewMonitorServiceReportTransferTaskInfoResult();
      if (auto e = cli->Call(ctx, "ReportTransferTaskInfo", std::any(ra), std::any(rr)); e) {
        failures[c] = "report: " + e.Text();
        return;
      }
      if (!rr->Success || rr->Success->Code != kObjects) {
        failures[c] = "report reply differs";
        return;
      }
      ok.fetch_add(1);
    });
  }
  for (auto& t : ts) t.join();
  for (int c = 0; c < kClients; ++c) EXPECT_TRUE(failures[c].empty()) << c << ": " << failures[c];
  EXPECT_EQ(ok.load(), kClients);
  EXPECT_EQ(impl->reportedObjects.load(), int64_t(kClients) * kObjects);
  EXPECT_EQ(impl->launches.load(), kClients);
  s.Stop();
  EXPECT_FALSE(s.runErr()) << s.runErr().Text();
}

TEST(RPCAssembly, BusyPortFailsRunWithTheListenErrorAtOnce) {
  int port = harness::FreePort();
  auto ln = tidewheel::Listen("tcp", "127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(ln);
  // Hooks outlive the test: they own what they count.
  auto hooks = std::make_shared<std::atomic<int>>(0);
  bs::RegisterShutdownHook([hooks] { hooks->fetch_add(1); });
  auto svr = monitor::monitorservice::NewServer(
      std::make_shared<Impl>(), {bs::WithServiceAddr(brisk::utils::NewNetAddr("tcp", "127.0.0.1:" + std::to_string(port)))});
  convoy::Error err = svr->Run();  // would block for good if the failure were ignored
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("in use"), std::string::npos) << err.Text();
  EXPECT_EQ(hooks->load(), 0);
}

TEST(RPCAssembly, ServerFaultsAndErrorsReachTheCaller) {
  auto impl = std::make_shared<Impl>();
  Served s(impl);
  ASSERT_TRUE(s.ready());
  auto cli = executorClient();
  std::shared_ptr<monitor::MonitorServiceGetTransferContentResult> got;
  convoy::Error err = fetch(cli, at(s.addr()), "boom", got);
  EXPECT_EQ(err.Text(), "remote or network error[remote]: panic: [happened in biz handler, "
                        "method=GetTransferContent] boom");
  err = fetch(cli, at(s.addr()), "fail", got);
  EXPECT_EQ(err.Text(), "remote or network error[remote]: biz error: no sub-task for you");
  // The server goes on serving.
  ASSERT_FALSE(fetch(cli, at(s.addr()), "w", got));
  EXPECT_EQ(got->Success->ObjectList.size(), 3u);
}

TEST(RPCAssembly, TimeoutTextsAndTheAbandonedAttemptLeavesTheResponseAlone) {
  auto impl = std::make_shared<Impl>();
  Served s(impl);
  ASSERT_TRUE(s.ready());
  // The attempt's own step after the timeout middleware tells when the
  // abandoned attempt has finished (reply received and decoded).
  auto finished = std::make_shared<Gate>();
  auto cli = executorClient({bc::WithMiddleware(
      [finished](brisk::endpoint::Endpoint next) -> brisk::endpoint::Endpoint {
        return [finished, next](const convoy::Context& ctx, std::any req, std::any resp) {
          convoy::Error e = next(ctx, std::move(req), std::move(resp));
          finished->Open();
          return e;
        };
      },
      "finished")});
  std::shared_ptr<monitor::MonitorServiceGetTransferContentResult> got;
  convoy::Error err = fetch(cli, at(s.addr(), {bc::callopt::WithRPCTimeout(1s)}), "hold", got);
  EXPECT_EQ(err.Text(), "rpc timeout: timeout=1s, to=anything, method=GetTransferContent, remote=" + s.addr());
  EXPECT_TRUE(brisk::rpcerrors::Is(err, brisk::rpcerrors::ErrRpcTimeout));
  impl->release.Open();
  ASSERT_TRUE(finished->WaitFor(30s));
  EXPECT_EQ(got->Success, nullptr) << "the abandoned attempt wrote into the caller's response";

}

TEST(RPCAssembly, CallerDeadlineAndCancelTexts) {
  auto impl = std::make_shared<Impl>();
  Served s(impl);
  ASSERT_TRUE(s.ready());
  auto cli = executorClient();
  std::shared_ptr<monitor::MonitorServiceGetTransferContentResult> got;
  const std::string prefix = "rpc timeout: timeout=1m0s, to=anything, method=GetTransferContent, remote=" + s.addr();

  auto [dctx, dcancel] = convoy::WithTimeout(at(s.addr()), 300ms);
  convoy::Error err = fetch(cli, dctx, "hold", got);
  EXPECT_EQ(err.Text().rfind(prefix + ", context deadline earlier than timeout, actual=", 0), 0u) << err.Text();
  dcancel();

  auto [cctx, cancel] = convoy::WithCancel(at(s.addr()));
  int before = impl->held.load();
  std::thread canceller([&, before] {
    while (impl->held.load() == before) std::this_thread::yield();
    cancel();
  });
  err = fetch(cli, cctx, "hold", got);
  canceller.join();
  EXPECT_EQ(err.Text(), prefix + ": context canceled by business");
  impl->release.Open();
}

// Counts what the pool hands out and what comes back.
class CountingPool final : public brisk::remote::ConnPool {
 public:
  std::atomic<int> gets{0}, returns{0};
  convoy::Error Close() override { return inner_->Close(); }
  convoy::Error Discard(const brisk::remote::ConnPtr& c) override {
    returns.fetch_add(1);
    return inner_->Discard(c);
  }
  convoy::Result<brisk::remote::ConnPtr> Get(const convoy::Context& ctx, const std::string& n, const std::string& a,
                                             const brisk::remote::ConnOption& o) override {
    auto c = inner_->Get(ctx, n, a, o);
    if (c) gets.fetch_add(1);
    return c;
  }
  convoy::Error Put(const brisk::remote::ConnPtr& c) override {
    returns.fetch_add(1);
    return inner_->Put(c);
  }

 private:
  std::shared_ptr<brisk::remote::ConnPool> inner_ = brisk::remote::connpool::NewShortPool("anything");
};

TEST(RPCAssembly, MissingMethodGivesItsConnectionBack) {
  auto impl = std::make_shared<Impl>();
  Served s(impl);
  ASSERT_TRUE(s.ready());
  auto pool = std::make_shared<CountingPool>();
  auto cli = executorClient({bc::WithConnPool(pool)});
  auto args = monitor::NewMonitorServiceGetTransferContentArgs();
  auto res = monitor::NewMonitorServiceGetTransferContentResult();
  convoy::Error err = cli->Call(at(s.addr()), "Frob", std::any(args), std::any(res));
  EXPECT_EQ(err.Text().rfind("remote or network error: method info is nil, methodName=Frob, serviceInfo=", 0), 0u)
      << err.Text();
  EXPECT_EQ(pool->gets.load(), 1);
  EXPECT_EQ(pool->returns.load(), 1);
}

TEST(RPCAssembly, ClosedPortIsTriedOnceAndMapped) {
  int port = harness::FreePort();
  auto cli = executorClient();
  std::shared_ptr<monitor::MonitorServiceGetTransferContentResult> got;
  convoy::Error err = fetch(cli, at("127.0.0.1:" + std::to_string(port)), "w", got);
  EXPECT_EQ(err.Text().rfind("remote or network error: get connection error", 0), 0u) << err.Text();
  EXPECT_TRUE(brisk::rpcerrors::Is(err, brisk::rpcerrors::ErrGetConnectionError));
}

TEST(RPCAssembly, HooksRunOncePerStoppedServerAndRegistryFollowsTheStart) {
  struct Reg final : brisk::serviceinfo::Registry {
    std::atomic<int> reg{0}, dereg{0};
    convoy::Error Register(const brisk::serviceinfo::RegistryInfo&) override {
      reg.fetch_add(1);
      return {};
    }
    convoy::Error Deregister(const brisk::serviceinfo::RegistryInfo&) override {
      dereg.fetch_add(1);
      return {};
    }
  };
  // Hooks outlive the test: they own what they count.
  auto hooks = std::make_shared<std::atomic<int>>(0);
  bs::RegisterShutdownHook([hooks] { hooks->fetch_add(1); });
  auto reg = std::make_shared<Reg>();
  // Servers told to exit before they run: they start, stop at once, and
  // are never registered (that waits a second), yet deregistered.
  auto exitAtOnce = [](std::vector<bs::Option> extra) {
    convoy::Chan<convoy::Error> exit(1);
    (void)exit.TrySend(convoy::Error());
    std::vector<bs::Option> opts = {bs::WithServiceAddr(brisk::utils::NewNetAddr("tcp", "127.0.0.1:0")),
                                    bs::WithExitSignal([exit] { return exit; })};
    opts.insert(opts.end(), extra.begin(), extra.end());
    return monitor::monitorservice::NewServer(std::make_shared<Impl>(), opts);
  };
  auto a = exitAtOnce({bs::WithRegistry(reg)});
  EXPECT_FALSE(a->Run());
  EXPECT_EQ(reg->reg.load(), 0);
  EXPECT_EQ(reg->dereg.load(), 1);
  EXPECT_EQ(hooks->load(), 1);
  EXPECT_FALSE(a->Stop());
  EXPECT_EQ(hooks->load(), 1);
  auto b = exitAtOnce({});
  EXPECT_FALSE(b->Run());
  EXPECT_EQ(hooks->load(), 2);
}

// The server of a process that ends under its own running work.
Served* exitingServer = nullptr;

// Registered before the library makes any of its process-wide objects, so
// it runs after every such object would have been torn down at exit: the
// handlers still running then finish (writing replies to connections whose
// callers gave up), and the server is stopped.
void finishWorkAfterTeardown() {
  for (int i = 0; i < 2000 && napping.load() > 0; ++i) std::this_thread::sleep_for(5ms);
  if (exitingServer) exitingServer->Stop();
}

// Ends the process the ordinary way (exit handlers, static destructors)
// with work in flight: calls whose attempts were cut short at their
// deadline, handlers still busy, connections closing.
[[noreturn]] void exitWithWorkInFlight() {
  std::atexit(finishWorkAfterTeardown);
  exitingServer = new Served(std::make_shared<Impl>());
  if (!exitingServer->ready()) std::_Exit(3);
  auto cli = executorClient();
  for (int i = 0; i < 8; ++i) {
    std::shared_ptr<monitor::MonitorServiceGetTransferContentResult> got;
    convoy::Error err = fetch(cli, at(exitingServer->addr(), {bc::callopt::WithRPCTimeout(5ms)}), "nap", got);
    if (!brisk::rpcerrors::Is(err, brisk::rpcerrors::ErrRpcTimeout)) std::_Exit(4);
  }
  std::exit(0);
}

TEST(RPCAssembly, ProcessExitWithWorkInFlightIsClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int i = 0; i < 10; ++i) EXPECT_EXIT(exitWithWorkInFlight(), testing::ExitedWithCode(0), "") << "run " << i;
}

}  // namespace
