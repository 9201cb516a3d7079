// Reading a large body from nginx on loopback: our pulled body against the
// curl command line writing to /dev/null. nginx starts, and the file is read
// once into the page cache, before any benchmark runs, so no case times the
// start-up; each case repeats five times and reports the median.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/platform/http/client.h"
#include "tests/harness/nginx.h"

namespace {

namespace hs = convoy::tests::harness;
constexpr int64_t kSize = int64_t(1) << 30;  // sparse 1 GiB

struct Server {
  hs::TempDir root;
  std::unique_ptr<hs::NginxServer> nginx;
  Server() {
    const int fd = ::open(root.file("big.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, kSize) != 0) std::abort();
    ::close(fd);
    hs::NginxServer::Options o;
    o.root = root.path();
    auto s = hs::NginxServer::Start(o);
    if (!s) std::abort();
    nginx = std::move(*s);
    // The first pass pulls the file's pages into the page cache; measure after it.
    const std::string warm = "curl -s -o /dev/null " + nginx->Url("/big.bin");
    if (std::system(warm.c_str()) != 0) std::abort();
  }
};

Server& server() {
  static Server s;
  return s;
}

void BM_PullBody(benchmark::State& state) {
  convoy::http::Client client;
  std::vector<char> buf(static_cast<size_t>(state.range(0)));
  const std::string url = server().nginx->Url("/big.bin");
  for (auto _ : state) {
    convoy::http::Request req;
    req.url = url;
    auto resp = client.Do(convoy::Background(), std::move(req));
    if (!resp) {
      state.SkipWithError(resp.error().Text().c_str());
      return;
    }
    while (true) {
      auto n = (*resp)->Body->Read(buf);
      if (!n || *n == 0) break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_CurlCommandLine(benchmark::State& state) {
  const std::string cmd = "curl -s -o /dev/null " + server().nginx->Url("/big.bin");
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

BENCHMARK(BM_PullBody)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CurlCommandLine)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  (void)server();  // the fixture: nginx up and the file cached before any timing
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
