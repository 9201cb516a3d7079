// The Nox client v2 core's own cost: signed HEADs through the request builder
// next to the bare HTTP layer's HEADs to the same nginx URL, and a body pulled
// through the listener, limiter and CRC wrappers next to CRC-64 alone.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/objstore/crc64.h"
#include "lib/objstore/v2/builder.h"
#include "lib/objstore/v2/wrappers.h"
#include "lib/platform/http/client.h"
#include "tests/harness/nginx.h"

namespace {

namespace hs = convoy::tests::harness;

struct Server {
  hs::TempDir root;
  std::unique_ptr<hs::NginxServer> nginx;
  std::unique_ptr<nox::ClientV2> client;
  Server() {
    std::filesystem::create_directories(root.path() + "/b");
    std::ofstream(root.path() + "/b/k") << "head me";
    hs::NginxServer::Options o;
    o.root = root.path();
    auto s = hs::NginxServer::Start(o);
    if (!s) std::abort();
    nginx = std::move(*s);
    auto c = nox::NewClientV2("http://127.0.0.1:" + std::to_string(nginx->port()),
                              {nox::WithCredentials(nox::NewStaticCredentials("AK", "SK")), nox::WithRegion("cn-test-1")});
    if (!c) std::abort();
    client = std::move(*c);
  }
};

Server& server() {
  static Server s;
  return s;
}

void BM_BuilderSignedHead(benchmark::State& state) {
  auto& s = server();
  auto send = nox::makeRoundTripper(*s.client, 200);
  for (auto _ : state) {
    nox::requestBuilder rb(*s.client, "b", "k");
    auto r = rb.Request(convoy::Background(), "HEAD", nullptr, send);
    if (!r) {
      state.SkipWithError(r.error().Text().c_str());
      return;
    }
    (void)r->Close();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuilderSignedHead)->Threads(1)->Threads(16)->UseRealTime();

void BM_BareHead(benchmark::State& state) {
  static convoy::http::Client client;
  const std::string url = server().nginx->Url("/b/k");
  for (auto _ : state) {
    convoy::http::Request req;
    req.method = "HEAD";
    req.url = url;
    auto r = client.Do(convoy::Background(), std::move(req));
    if (!r || (*r)->StatusCode != 200) {
      state.SkipWithError("bare HEAD failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareHead)->Threads(1)->Threads(16)->UseRealTime();

constexpr int64_t kGiB = int64_t(1) << 30;

// Hands out `left` bytes without touching the buffer (the bytes are whatever it holds).
class Source final : public nox::ReadCloser {
 public:
  explicit Source(int64_t n) : left_(n) {}
  convoy::Result<size_t> Read(std::span<char> buf) override {
    size_t n = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(buf.size())));
    left_ -= static_cast<int64_t>(n);
    return n;
  }

 private:
  int64_t left_;
};

struct NullListener : nox::DataTransferListener {
  void DataTransferStatusChange(const nox::DataTransferStatus&) override {}
};

void BM_WrappedBody(benchmark::State& state) {
  std::vector<char> buf(1 << 20, 'x');
  auto listener = std::make_shared<NullListener>();
  auto limiter = nox::NewDefaultRateLimit(int64_t(1) << 40, int64_t(1) << 40);
  for (auto _ : state) {
    auto r = nox::wrapReader(std::make_shared<Source>(kGiB), kGiB, listener, limiter,
                             nox::CRCSettings{nox::NewCRC64(0), 0});
    while (true) {
      auto n = r->Read(buf);
      if (!n || *n == 0) break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kGiB);
}
BENCHMARK(BM_WrappedBody)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Crc64Alone(benchmark::State& state) {
  std::vector<char> buf(1 << 20, 'x');
  for (auto _ : state) {
    auto crc = objstore::NewCRC(objstore::ECMATable(), 0);
    for (int64_t done = 0; done < kGiB; done += static_cast<int64_t>(buf.size())) {
      crc->Write(std::string_view(buf.data(), buf.size()));
    }
    benchmark::DoNotOptimize(crc->Sum64());
  }
  state.SetBytesProcessed(state.iterations() * kGiB);
}
BENCHMARK(BM_Crc64Alone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
