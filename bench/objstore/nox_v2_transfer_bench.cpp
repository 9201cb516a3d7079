// Whole transfers through the Nox client v2 against the Nox test store, next
// to the bare HTTP layer moving the same bytes to the same store (through a
// pre-signed URL): a 1 GiB put and 64 x 16 MiB parts 8 at a time (the store in
// sink mode), and a 1 GiB get with its CRC-64 checked. Reports the client's
// CPU seconds per GB and the wall time.
#include <sys/resource.h>

#include <cstring>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/objstore/v2/multipart.h"
#include "lib/objstore/v2/presign.h"
#include "lib/platform/http/client.h"
#include "tests/signing/nox_store_server.h"

namespace {

using convoy::tests::NoxStoreServer;
constexpr int64_t kMiB = int64_t(1) << 20;

// `left` bytes of a fixed pattern, written into the reader's buffer.
class Pattern final : public nox::ReadCloser {
 public:
  explicit Pattern(int64_t n) : left_(n) {}
  convoy::Result<size_t> Read(std::span<char> buf) override {
    const size_t n = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(buf.size())));
    std::memset(buf.data(), 'p', n);
    left_ -= static_cast<int64_t>(n);
    return n;
  }

 private:
  int64_t left_;
};

class HttpPattern final : public convoy::http::Reader {
 public:
  explicit HttpPattern(int64_t n) : p_(n) {}
  convoy::Result<size_t> Read(std::span<char> buf) override { return p_.Read(buf); }

 private:
  Pattern p_;
};

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Env {
  std::unique_ptr<NoxStoreServer> sink, plain;
  std::unique_ptr<nox::ClientV2> sinkClient, plainClient;
  Env() {
    auto s = NoxStoreServer::Start({.v4Keys = {{"AK", "SK", ""}}, .buckets = {{"bkt", "", false}}, .sink = true});
    auto p = NoxStoreServer::Start({.v4Keys = {{"AK", "SK", ""}}, .buckets = {{"bkt", "", false}}});
    if (!s || !p) std::abort();
    sink = std::move(*s);
    plain = std::move(*p);
    auto opts = [] {
      return std::vector<nox::ClientOption>{nox::WithCredentials(nox::NewStaticCredentials("AK", "SK")),
                                            nox::WithRegion("cn-test-1")};
    };
    sinkClient = std::move(*nox::NewClientV2(sink->Endpoint(), opts()));
    plainClient = std::move(*nox::NewClientV2(plain->Endpoint(), opts()));
    nox::PutObjectV2Input in;
    in.PutObjectBasicInput.Bucket = "bkt";
    in.PutObjectBasicInput.Key = "get.bin";
    in.PutObjectBasicInput.ContentLength = 1024 * kMiB;
    in.Content = std::make_shared<Pattern>(1024 * kMiB);
    if (!nox::PutObjectV2(*plainClient, convoy::Background(), in)) std::abort();
  }
};

Env& env() {
  static Env e;
  return e;
}

std::string presign(const nox::ClientV2& c, const std::string& method, const std::string& key,
                    std::map<std::string, std::string> query = {}) {
  nox::PreSignedURLInput in;
  in.HTTPMethod = method;
  in.Bucket = "bkt";
  in.Key = key;
  in.Query = std::move(query);
  return nox::PreSignedURL(c, in)->SignedUrl;
}

void report(benchmark::State& state, double cpu, int64_t bytes) {
  state.counters["client_cpu_s_per_GB"] = cpu / (static_cast<double>(bytes) / 1e9);
  state.SetBytesProcessed(bytes);
}

void BM_PutObjectV2(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state) {
    const double c0 = cpuSeconds();
    nox::PutObjectV2Input in;
    in.PutObjectBasicInput.Bucket = "bkt";
    in.PutObjectBasicInput.Key = "put.bin";
    in.PutObjectBasicInput.ContentLength = 1024 * kMiB;
    in.Content = std::make_shared<Pattern>(1024 * kMiB);
    auto out = nox::PutObjectV2(*e.sinkClient, convoy::Background(), in);
    if (!out) state.SkipWithError(out.error().Text().c_str());
    report(state, cpuSeconds() - c0, 1024 * kMiB);
  }
}
BENCHMARK(BM_PutObjectV2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BarePut(benchmark::State& state) {
  auto& e = env();
  convoy::http::Client http;
  for (auto _ : state) {
    const double c0 = cpuSeconds();
    convoy::http::Request req;
    req.method = "PUT";
    req.url = presign(*e.sinkClient, "PUT", "bare.bin");
    req.body = std::make_unique<HttpPattern>(1024 * kMiB);
    req.contentLength = 1024 * kMiB;
    auto r = http.Do(convoy::Background(), std::move(req));
    if (!r || (*r)->StatusCode != 200) state.SkipWithError("bare put failed");
    report(state, cpuSeconds() - c0, 1024 * kMiB);
  }
}
BENCHMARK(BM_BarePut)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetObjectV2(benchmark::State& state) {
  auto& e = env();
  std::vector<char> buf(kMiB);
  for (auto _ : state) {
    const double c0 = cpuSeconds();
    nox::GetObjectV2Input in;
    in.Bucket = "bkt";
    in.Key = "get.bin";
    auto out = nox::GetObjectV2(*e.plainClient, convoy::Background(), in);
    if (!out) {
      state.SkipWithError(out.error().Text().c_str());
      return;
    }
    while (true) {
      auto n = out->Content->Read(buf);
      if (!n) state.SkipWithError(n.error().Text().c_str());
      if (!n || *n == 0) break;
    }
    report(state, cpuSeconds() - c0, 1024 * kMiB);
  }
}
BENCHMARK(BM_GetObjectV2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareGet(benchmark::State& state) {
  auto& e = env();
  convoy::http::Client http;
  std::vector<char> buf(kMiB);
  for (auto _ : state) {
    const double c0 = cpuSeconds();
    convoy::http::Request req;
    req.url = presign(*e.plainClient, "GET", "get.bin");
    auto r = http.Do(convoy::Background(), std::move(req));
    if (!r) {
      state.SkipWithError(r.error().Text().c_str());
      return;
    }
    while (true) {
      auto n = (*r)->Body->Read(buf);
      if (!n || *n == 0) break;
    }
    report(state, cpuSeconds() - c0, 1024 * kMiB);
  }
}
BENCHMARK(BM_BareGet)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kParts = 64;
constexpr int kWorkers = 8;

void BM_UploadPartsV2(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state) {
    const double c0 = cpuSeconds();
    nox::CreateMultipartUploadV2Input create;
    create.Bucket = "bkt";
    create.Key = "parts.bin";
    auto up = nox::CreateMultipartUploadV2(*e.sinkClient, convoy::Background(), create);
    if (!up) std::abort();
    std::vector<std::string> etags(kParts);
    std::atomic<bool> failed{false};
    {
      std::vector<std::jthread> workers;
      for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
          for (int n = w; n < kParts; n += kWorkers) {
            nox::UploadPartV2Input part;
            part.UploadPartBasicInput.Bucket = "bkt";
            part.UploadPartBasicInput.Key = "parts.bin";
            part.UploadPartBasicInput.UploadID = up->UploadID;
            part.UploadPartBasicInput.PartNumber = n + 1;
            part.ContentLength = 16 * kMiB;
            part.Content = std::make_shared<Pattern>(16 * kMiB);
            auto p = nox::UploadPartV2(*e.sinkClient, convoy::Background(), &part);
            if (!p) {
              failed = true;
              return;
            }
            etags[n] = p->ETag;
          }
        });
      }
    }
    nox::CompleteMultipartUploadV2Input done;
    done.Bucket = "bkt";
    done.Key = "parts.bin";
    done.UploadID = up->UploadID;
    for (int n = 0; n < kParts; ++n) done.Parts.emplace_back(n + 1, etags[n]);
    if (failed || !nox::CompleteMultipartUploadV2(*e.sinkClient, convoy::Background(), done)) {
      state.SkipWithError("multipart failed");
    }
    report(state, cpuSeconds() - c0, kParts * 16 * kMiB);
  }
}
BENCHMARK(BM_UploadPartsV2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareParts(benchmark::State& state) {
  auto& e = env();
  convoy::http::Client http;
  for (auto _ : state) {
    nox::CreateMultipartUploadV2Input create;
    create.Bucket = "bkt";
    create.Key = "bare-parts.bin";
    auto up = nox::CreateMultipartUploadV2(*e.sinkClient, convoy::Background(), create);
    if (!up) std::abort();
    std::vector<std::string> urls;
    for (int n = 1; n <= kParts; ++n) {
      urls.push_back(presign(*e.sinkClient, "PUT", "bare-parts.bin",
                             {{"uploadId", up->UploadID}, {"partNumber", std::to_string(n)}}));
    }
    const double c0 = cpuSeconds();
    std::atomic<bool> failed{false};
    {
      std::vector<std::jthread> workers;
      for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
          for (int n = w; n < kParts; n += kWorkers) {
            convoy::http::Request req;
            req.method = "PUT";
            req.url = urls[static_cast<size_t>(n)];
            req.body = std::make_unique<HttpPattern>(16 * kMiB);
            req.contentLength = 16 * kMiB;
            auto r = http.Do(convoy::Background(), std::move(req));
            if (!r || (*r)->StatusCode != 200) failed = true;
          }
        });
      }
    }
    if (failed) state.SkipWithError("bare part failed");
    report(state, cpuSeconds() - c0, kParts * 16 * kMiB);
  }
}
BENCHMARK(BM_BareParts)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
