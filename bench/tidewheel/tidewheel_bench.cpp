// Loopback round trips (latency percentiles per connection count) and the
// memory and CPU cost of idle connections, server and clients in one process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "lib/tidewheel/dialer.h"
#include "lib/tidewheel/event_loop.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

convoy::Error echo(const convoy::Context&, tidewheel::Connection& c) {
  auto in = c.Next(c.Len());
  if (!in) return in.error();
  c.WriteBinary(*in);
  c.Release();
  return c.Flush();
}

struct Server {
  Server() {
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    auto ln = tidewheel::Listen("tcp", "127.0.0.1:0");
    addr = (*ln)->Addr().String();
    loop = tidewheel::NewEventLoop(echo, {tidewheel::WithShutdownTick(10ms)});
    serving = std::thread([this, l = std::move(*ln)]() mutable { (void)loop->Serve(std::move(l)); });
  }
  ~Server() {
    auto c = convoy::WithTimeout(convoy::Background(), 5s);
    (void)loop->Shutdown(c.ctx);
    serving.join();
  }
  std::string addr;
  std::unique_ptr<tidewheel::EventLoop> loop;
  std::thread serving;
};

long rssKB() {
  std::ifstream f("/proc/self/statm");
  long size = 0, resident = 0;
  f >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Each connection has its own client thread doing 64-byte ping-pongs for
// about a second; the percentiles are over every round trip of every thread.
void BM_RoundTrip(benchmark::State& state) {
  const int conns = static_cast<int>(state.range(0));
  Server srv;
  auto dialer = tidewheel::NewDialer();
  std::vector<std::shared_ptr<tidewheel::Connection>> cs;
  for (int i = 0; i < conns; ++i) cs.push_back(*dialer->DialConnection("tcp", srv.addr, 5s));
  std::vector<std::vector<double>> lat(static_cast<size_t>(conns));
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> ts;
    for (int i = 0; i < conns; ++i) {
      ts.emplace_back([&, i] {
        auto& c = *cs[static_cast<size_t>(i)];
        std::vector<uint8_t> msg(64, static_cast<uint8_t>(i));
        auto& l = lat[static_cast<size_t>(i)];
        while (!stop.load(std::memory_order_relaxed)) {
          auto t0 = Clock::now();
          c.WriteBinary(msg);
          if (c.Flush()) return;
          if (!c.Next(64)) return;
          c.Release();
          l.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
      });
    }
    std::this_thread::sleep_for(1s);
    stop = true;
    for (auto& t : ts) t.join();
  }
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  if (!all.empty()) {
    state.counters["p50_us"] = all[all.size() / 2];
    state.counters["p99_us"] = all[all.size() * 99 / 100];
    state.counters["round_trips_per_s"] = static_cast<double>(all.size());
  }
  for (auto& c : cs) c->Close();
}
BENCHMARK(BM_RoundTrip)->Arg(1)->Arg(16)->Arg(256)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// 1000 client connections (and their 1000 server ends) that exchanged one
// message and then sit idle: resident memory they add, CPU while idle.
void BM_IdleConnections(benchmark::State& state) {
  Server srv;
  auto dialer = tidewheel::NewDialer();
  for (auto _ : state) {
    long before = rssKB();
    std::vector<std::shared_ptr<tidewheel::Connection>> cs;
    for (int i = 0; i < 1000; ++i) {
      auto c = *dialer->DialConnection("tcp", srv.addr, 5s);
      c->WriteString("hello");
      c->Flush();
      c->Next(5);
      c->Release();
      cs.push_back(c);
    }
    long after = rssKB();
    double cpu0 = cpuSeconds();
    std::this_thread::sleep_for(2s);
    double cpu1 = cpuSeconds();
    state.counters["rss_kb_added"] = static_cast<double>(after - before);
    state.counters["rss_kb_per_conn_pair"] = static_cast<double>(after - before) / 1000.0;
    state.counters["idle_cpu_ms_per_s"] = (cpu1 - cpu0) * 1000.0 / 2.0;
    for (auto& c : cs) c->Close();
  }
}
BENCHMARK(BM_IdleConnections)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
