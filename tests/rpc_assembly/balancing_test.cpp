// Clients that pick their instance per call, over three MonitorService
// servers on 127.0.0.1: host lists and resolvers balanced through the
// balancer cache, instance retries, discovery changes, and pool warm-up.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "idl/convoy/monitorservice/monitor_service.h"
#include "lib/rpc/client/client.h"
#include "lib/rpc/pkg/remote/connpool/pools.h"
#include "lib/rpc/pkg/remote/trans/tidewheel/binding.h"
#include "lib/rpc/pkg/rpclog/logger.h"
#include "lib/rpc/server/server.h"
#include "tests/harness/process.h"

namespace {

using namespace std::chrono_literals;
namespace bc = brisk::client;
namespace bs = brisk::server;
namespace discovery = brisk::discovery;
namespace harness = convoy::tests::harness;

bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 2000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return cond();
}

// Counts the launch reports it serves.
class Counting final : public monitor::MonitorService {
 public:
  std::atomic<int> calls{0};
  std::pair<std::shared_ptr<monitor::GetTransferContentResp>, convoy::Error> GetTransferContent(
      const convoy::Context&, std::shared_ptr<monitor::GetTransferContentReq>) override {
    return {nullptr, convoy::Error::New("not served here")};
  }
  std::pair<std::shared_ptr<monitor::ReportLaunchedInfoResp>, convoy::Error> ReportLaunchedInfo(
      const convoy::Context&, std::shared_ptr<monitor::ReportLaunchedInfoReq>) override {
    calls.fetch_add(1);
    return {monitor::NewReportLaunchedInfoResp(), {}};
  }
  std::pair<std::shared_ptr<monitor::ReportTransferTaskInfoResp>, convoy::Error> ReportTransferTaskInfo(
      const convoy::Context&, std::shared_ptr<monitor::ReportTransferTaskInfoReq>) override {
    return {monitor::NewReportTransferTaskInfoResp(), {}};
  }
};

// A MonitorService server on a free port of 127.0.0.1, stopped with the object.
class Served {
 public:
  Served() : impl(std::make_shared<Counting>()), exit_(1) {
    port_ = harness::FreePort();
    svr_ = monitor::monitorservice::NewServer(
        impl, {bs::WithServiceAddr(brisk::utils::NewNetAddr("tcp", addr())), bs::WithExitSignal([ch = exit_] { return ch; })});
    runner_ = std::thread([this] { (void)svr_->Run(); });
    ready_ = harness::WaitForPort(port_, 10s);
  }
  ~Served() {
    (void)exit_.TrySend(convoy::Error());
    runner_.join();
  }
  bool ready() const { return ready_; }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  int calls() const { return impl->calls.load(); }

  std::shared_ptr<Counting> impl;

 private:
  int port_ = 0;
  convoy::Chan<convoy::Error> exit_;
  std::shared_ptr<bs::Server> svr_;
  std::thread runner_;
  bool ready_ = false;
};

class ThreeServers : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& s : servers) ASSERT_TRUE(s.ready());
  }
  std::vector<std::string> addrs() const {
    std::vector<std::string> out;
    for (const auto& s : servers) out.push_back(s.addr());
    return out;
  }
  Served servers[3];
};

bc::Option set(std::function<void(bc::Options*)> f) {
  return bc::Option{[f](bc::Options* o, bc::DebugInfo*) { f(o); }};
}

std::shared_ptr<bc::Client> client(std::vector<bc::Option> extra) {
  std::vector<bc::Option> opts = {bc::WithDestService("anything"), bc::WithRPCTimeout(30s),
                                  bc::WithConnectTimeout(5s)};
  opts.insert(opts.end(), extra.begin(), extra.end());
  auto cli = bc::NewClient(monitor::monitorservice::serviceInfo(), opts);
  if (!cli) throw std::runtime_error(cli.error().Text());
  return *cli;
}

convoy::Error fetch(const std::shared_ptr<bc::Client>& cli) {
  auto args = monitor::NewMonitorServiceReportLaunchedInfoArgs();
  args->Req = monitor::NewReportLaunchedInfoReq();
  auto res = monitor::NewMonitorServiceReportLaunchedInfoResult();
  return cli->Call(convoy::Background(), "ReportLaunchedInfo", std::any(args), std::any(res));
}

// A resolver over instances the test may change; named after them so that
// no two tests share a balancer factory.
class MutableResolver final : public discovery::Resolver {
 public:
  explicit MutableResolver(std::vector<std::shared_ptr<discovery::Instance>> ins) : ins_(std::move(ins)) {
    for (const auto& i : ins_) name_ += i->Address().String() + ";";
  }
  void set(std::vector<std::shared_ptr<discovery::Instance>> ins) {
    std::lock_guard lk(mu_);
    ins_ = std::move(ins);
  }
  std::pair<discovery::Change, bool> Diff(const std::string& key, const discovery::Result& prev,
                                          const discovery::Result& next) override {
    return discovery::DefaultDiff(key, prev, next);
  }
  std::string Name() override { return name_; }
  convoy::Result<discovery::Result> Resolve(const convoy::Context&, const std::string&) override {
    std::lock_guard lk(mu_);
    return discovery::Result{true, "svc", ins_};
  }
  std::string Target(const convoy::Context&, const std::shared_ptr<brisk::rpcinfo::EndpointInfo>&) override {
    return "svc";
  }

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<discovery::Instance>> ins_;
  std::string name_;
};

std::shared_ptr<discovery::Instance> tcp(const std::string& addr, int weight) {
  return discovery::NewInstance("tcp", addr, weight);
}

TEST_F(ThreeServers, HostListSpreadsCallsEvenly) {
  auto cli = client({bc::WithHostPorts(addrs())});
  for (int i = 0; i < 300; ++i) ASSERT_FALSE(fetch(cli));
  for (const auto& s : servers) EXPECT_EQ(s.calls(), 100);
}

TEST_F(ThreeServers, ResolverWeightsSplitCalls) {
  auto a = addrs();
  auto r = std::make_shared<MutableResolver>(std::vector{tcp(a[0], 5), tcp(a[1], 1), tcp(a[2], 1)});
  auto cli = client({set([r](bc::Options* o) { o->Resolver = r; })});
  for (int i = 0; i < 700; ++i) ASSERT_FALSE(fetch(cli));
  EXPECT_EQ(servers[0].calls(), 500);
  EXPECT_EQ(servers[1].calls(), 100);
  EXPECT_EQ(servers[2].calls(), 100);
}

// Hands out the result's instances in their order, one picker per result.
class InOrder final : public brisk::loadbalance::Loadbalancer {
 public:
  std::shared_ptr<brisk::loadbalance::Picker> GetPicker(const discovery::Result& r) override {
    std::lock_guard lk(mu_);
    if (!picker_) picker_ = std::make_shared<picker>(r.Instances);
    return picker_;
  }
  std::string Name() override { return "in_order"; }

 private:
  struct picker final : brisk::loadbalance::Picker {
    explicit picker(std::vector<std::shared_ptr<discovery::Instance>> ins) : ins(std::move(ins)) {}
    std::shared_ptr<discovery::Instance> Next(const convoy::Context&, const std::any&) override {
      size_t i = next.fetch_add(1);
      return i < ins.size() ? ins[i] : nullptr;
    }
    std::vector<std::shared_ptr<discovery::Instance>> ins;
    std::atomic<size_t> next{0};
  };
  std::mutex mu_;
  std::shared_ptr<picker> picker_;
};

TEST_F(ThreeServers, RefusedInstancesAreRetriedOnTheNext) {
  std::string deadA = "127.0.0.1:" + std::to_string(harness::FreePort());
  std::string deadB = "127.0.0.1:" + std::to_string(harness::FreePort());
  auto r = std::make_shared<MutableResolver>(std::vector{tcp(deadA, 10), tcp(deadB, 10), tcp(servers[1].addr(), 10)});
  std::mutex mu;
  std::vector<std::string> lines;
  brisk::rpclog::GetLogger()->SetOutput([&](std::string_view l) {
    std::lock_guard lk(mu);
    lines.emplace_back(l);
  });
  auto cli = client({set([r](bc::Options* o) {
    o->Resolver = r;
    o->Balancer = std::make_shared<InOrder>();
  })});
  convoy::Error err = fetch(cli);
  brisk::rpclog::GetLogger()->SetOutput(nullptr);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(servers[1].calls(), 1);
  std::vector<std::string> retries;
  for (const auto& l : lines)
    if (l.find("BRISK: auto retry retryable error") != std::string::npos) retries.push_back(l);
  ASSERT_EQ(retries.size(), 2u);
  EXPECT_NE(retries[0].find("retry=1 error=remote or network error: get connection error"), std::string::npos) << retries[0];
  EXPECT_NE(retries[1].find("retry=2 error=remote or network error: get connection error"), std::string::npos) << retries[1];
}

TEST_F(ThreeServers, AnInstanceRemovedByDiscoveryLosesItsIdleConnections) {
  static auto* clock = new convoy::ManualClock();  // shared tickers keep it
  auto a = addrs();
  auto r = std::make_shared<MutableResolver>(std::vector{tcp(a[0], 10), tcp(a[1], 10), tcp(a[2], 10)});
  auto pool = brisk::remote::connpool::NewLongPool("anything", {0, 10, 100, 60s});
  auto balancer = brisk::loadbalance::NewWeightedBalancer();
  brisk::loadbalance::lbcache::Options cache;
  cache.RefreshInterval = 1s;
  cache.ExpireInterval = 1h;
  cache.Clock = clock;
  auto cli = client({bc::WithConnPool(pool), set([r, cache, balancer](bc::Options* o) {
                       o->Resolver = r;
                       o->Balancer = balancer;
                       o->BalancerCacheOpt = cache;
                     })});
  // The picker the calls share, under the result's cache key.
  auto current = [&] { return balancer->GetPicker(discovery::Result{true, r->Name() + ":svc", {}}); };
  for (int i = 0; i < 30; ++i) ASSERT_FALSE(fetch(cli));
  auto idle = [&](const std::string& addr) {
    auto d = pool->Dump();
    auto it = d.find(addr);
    return it == d.end() ? 0 : std::any_cast<brisk::remote::connpool::PoolDump>(it->second).IdleNum;
  };
  for (const auto& s : a) EXPECT_GT(idle(s), 0) << s;
  auto oldPicker = current();

  r->set({tcp(a[0], 10), tcp(a[1], 10)});
  ASSERT_TRUE(clock->WaitForTimers(2));  // the refresh ticker and the expiry watcher
  clock->Advance(1s);
  // The change reaches the pool's cleaner (through the bus) and the balancer.
  ASSERT_TRUE(eventually([&] { return idle(a[2]) == 0 && current() != oldPicker; }));
  EXPECT_GT(idle(a[0]), 0);
  int before = servers[2].calls();
  for (int i = 0; i < 20; ++i) ASSERT_FALSE(fetch(cli));
  EXPECT_EQ(servers[2].calls(), before);
  EXPECT_EQ(servers[0].calls() + servers[1].calls(), 40);
}

// Counts the connections it opens.
class CountingDialer final : public brisk::remote::Dialer {
 public:
  convoy::Result<brisk::remote::ConnPtr> DialTimeout(const std::string& n, const std::string& a,
                                                     convoy::Duration t) override {
    dials.fetch_add(1);
    return inner_->DialTimeout(n, a, t);
  }
  std::atomic<int> dials{0};

 private:
  std::shared_ptr<brisk::remote::Dialer> inner_ = brisk::remote::trans::tidewheelbind::NewDialer();
};

TEST_F(ThreeServers, WarmUpOpensConnectionsThePoolKeepsWithinItsCaps) {
  auto dialer = std::make_shared<CountingDialer>();
  auto pool = brisk::remote::connpool::NewLongPool("anything", {0, 2, 100, 60s});
  auto wu = std::make_shared<brisk::warmup::ClientOption>();
  wu->ErrorHandling = brisk::warmup::AbortOnError;
  wu->PoolOption = std::make_shared<brisk::warmup::PoolOption>();
  wu->PoolOption->ConnNum = 3;
  wu->PoolOption->Parallel = 4;
  // No targets: the host list's instances become them.
  auto cli = client({bc::WithHostPorts(addrs()), bc::WithConnPool(pool), set([dialer, wu](bc::Options* o) {
                       o->RemoteOpt.Dialer = dialer;
                       o->WarmUpOption = wu;
                     })});
  EXPECT_EQ(dialer->dials.load(), 9);
  auto d = pool->Dump();
  for (const auto& s : addrs()) {
    ASSERT_TRUE(d.contains(s)) << s;
    EXPECT_EQ(std::any_cast<brisk::remote::connpool::PoolDump>(d[s]).IdleNum, 2) << s;
  }
  // The first calls find their connections ready.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(fetch(cli));
  EXPECT_EQ(dialer->dials.load(), 9);
}

TEST_F(ThreeServers, AbortingWarmUpStopsAtARefusedAddress) {
  auto dialer = std::make_shared<CountingDialer>();
  std::string dead = "127.0.0.1:" + std::to_string(harness::FreePort());
  auto wu = std::make_shared<brisk::warmup::ClientOption>();
  wu->ErrorHandling = brisk::warmup::AbortOnError;
  wu->PoolOption = std::make_shared<brisk::warmup::PoolOption>();
  wu->PoolOption->Targets["tcp"] = {dead, servers[0].addr(), servers[1].addr()};
  wu->PoolOption->ConnNum = 50;
  wu->PoolOption->Parallel = 2;
  auto cli = bc::NewClient(monitor::monitorservice::serviceInfo(),
                           {bc::WithDestService("anything"), bc::WithHostPorts(addrs()),
                            set([dialer, wu](bc::Options* o) {
                              o->RemoteOpt.Dialer = dialer;
                              o->WarmUpOption = wu;
                            })});
  ASSERT_FALSE(cli);
  EXPECT_EQ(cli.error().Text().rfind("connection pool warm-up: ", 0), 0u) << cli.error().Text();
  EXPECT_LT(dialer->dials.load(), 150);  // the jobs left were drained, not dialled
}

}  // namespace
