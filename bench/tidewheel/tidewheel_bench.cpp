// The memory and CPU cost of idle connections, server and clients in one
// process. Round trips are measured with client and server in separate
// processes, next to a minimal epoll echo server (echo_client, tidewheel_echo
// and epoll_echo, driven by bench/compare.py).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "lib/tidewheel/dialer.h"
#include "lib/tidewheel/event_loop.h"

namespace {

using namespace std::chrono_literals;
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
