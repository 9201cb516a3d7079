// The cost of client policies on a real loopback call to our MonitorService
// server: (a) a retry container whose enabled failure policy never fires,
// against the same call without one; (b) p50/p99 latency against a handler
// that sleeps 50 ms on every twentieth call, with and without a 10 ms
// backup-request policy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "idl/convoy/monitorservice/monitor_service.h"
#include "lib/rpc/client/client.h"
#include "lib/rpc/pkg/retry/container.h"
#include "lib/rpc/server/server.h"
#include "tests/harness/process.h"

namespace {

using namespace std::chrono_literals;
namespace bc = brisk::client;
namespace bs = brisk::server;
namespace retry = brisk::retry;

class Impl final : public monitor::MonitorService {
 public:
  std::atomic<bool> slowEvery20{false};
  std::atomic<int64_t> calls{0};
  std::pair<std::shared_ptr<monitor::GetTransferContentResp>, convoy::Error> GetTransferContent(
      const convoy::Context&, std::shared_ptr<monitor::GetTransferContentReq>) override {
    if (calls.fetch_add(1) % 20 == 0 && slowEvery20.load()) std::this_thread::sleep_for(50ms);
    auto r = monitor::NewGetTransferContentResp();
    r->Source = monitor::NewBucketInfo();
    r->Target = monitor::NewBucketInfo();
    r->SubTaskID = 1;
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

// One server for the whole run.
struct Server {
  std::shared_ptr<Impl> impl = std::make_shared<Impl>();
  int port = convoy::tests::harness::FreePort();
  convoy::Chan<convoy::Error> exit{1};
  std::shared_ptr<bs::Server> svr;
  std::thread runner;
  Server() {
    svr = monitor::monitorservice::NewServer(
        impl, {bs::WithServiceAddr(brisk::utils::NewNetAddr("tcp", "127.0.0.1:" + std::to_string(port))),
               bs::WithExitSignal([ch = exit] { return ch; })});
    runner = std::thread([this] { (void)svr->Run(); });
    convoy::tests::harness::WaitForPort(port, 10s);
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port); }
};

Server& server() {
  static auto* s = new Server();  // lives for the run
  return *s;
}

std::shared_ptr<bc::Client> newClient(std::map<std::string, retry::Policy> policies) {
  std::vector<bc::Option> opts = {bc::WithDestService("anything"), bc::WithRPCTimeout(60s),
                                  bc::WithConnectTimeout(60s)};
  if (!policies.empty())
    opts.push_back(bc::Option{[policies](bc::Options* o, bc::DebugInfo*) { o->RetryMethodPolicies = policies; }});
  return *bc::NewClient(monitor::monitorservice::serviceInfo(), opts);
}

convoy::Error call(const std::shared_ptr<bc::Client>& cli, const convoy::Context& ctx) {
  auto args = monitor::NewMonitorServiceGetTransferContentArgs();
  args->Req = monitor::NewGetTransferContentReq();
  auto res = monitor::NewMonitorServiceGetTransferContentResult();
  return cli->Call(ctx, "GetTransferContent", std::any(args), std::any(res));
}

retry::Policy idleFailurePolicy() {
  auto fp = std::make_shared<retry::FailurePolicy>();
  fp->WithMaxRetryTimes(2).WithRetryBreaker(0.1);
  return retry::Policy{true, retry::FailureType, fp, nullptr};
}

retry::Policy backupPolicy() {
  auto bp = std::make_shared<retry::BackupPolicy>();
  bp->RetryDelayMS = 10;
  bp->WithMaxRetryTimes(1).WithRetryBreaker(0.1);
  return retry::Policy{true, retry::BackupType, nullptr, bp};
}

void runCalls(benchmark::State& state, std::map<std::string, retry::Policy> policies) {
  auto& s = server();
  s.impl->slowEvery20 = false;
  auto cli = newClient(std::move(policies));
  auto ctx = bc::NewCtxWithCallOptions(convoy::Background(), {bc::callopt::WithHostPort(s.addr())});
  for (auto _ : state) {
    if (auto e = call(cli, ctx)) state.SkipWithError(e.Text().c_str());
  }
}

void BM_CallWithoutPolicy(benchmark::State& state) { runCalls(state, {}); }
void BM_CallWithIdleFailurePolicy(benchmark::State& state) {
  runCalls(state, {{"GetTransferContent", idleFailurePolicy()}});
}
BENCHMARK(BM_CallWithoutPolicy)->UseRealTime();
BENCHMARK(BM_CallWithIdleFailurePolicy)->UseRealTime();

// Latency percentiles over a fixed number of calls, reported as counters.
void runLatency(benchmark::State& state, std::map<std::string, retry::Policy> policies) {
  auto& s = server();
  s.impl->slowEvery20 = true;
  auto cli = newClient(std::move(policies));
  auto ctx = bc::NewCtxWithCallOptions(convoy::Background(), {bc::callopt::WithHostPort(s.addr())});
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (auto e = call(cli, ctx)) state.SkipWithError(e.Text().c_str());
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
  s.impl->slowEvery20 = false;
}

void BM_LatencyWithoutBackup(benchmark::State& state) { runLatency(state, {}); }
void BM_LatencyWithBackup10ms(benchmark::State& state) {
  runLatency(state, {{"GetTransferContent", backupPolicy()}});
}
BENCHMARK(BM_LatencyWithoutBackup)->Iterations(1000)->UseRealTime();
BENCHMARK(BM_LatencyWithBackup10ms)->Iterations(1000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
