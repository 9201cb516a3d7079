// The S3 operator against s3rver on loopback, next to rclone (an S3 remote,
// path style) doing the same work: 2 000 x 16 KiB puts and gets, one 1 GiB
// multipart upload, and a 10 000-key listing. Compare the rates of each pair.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "api/s3v4_operator.h"
#include "tests/harness/s3rver.h"

namespace {

namespace hs = convoy::tests::harness;
using convoy::api::S3v4Operator;

constexpr int kSmallObjects = 2000;
constexpr size_t kSmallSize = 16 << 10;
constexpr int kListKeys = 10000;
constexpr int64_t kBigSize = int64_t(1) << 30;
constexpr int64_t kPartSize = int64_t(64) << 20;
constexpr int kWorkers = 16;

struct Env {
  std::unique_ptr<hs::S3rverServer> s3;
  hs::TempDir local;
  std::unique_ptr<S3v4Operator> op;
  std::string rcloneEnv;

  Env() {
    auto s = hs::S3rverServer::Start("bench");
    if (!s) std::abort();
    s3 = std::move(*s);
    convoy::api::BucketInfo info{.Name = "bench", .Region = "us-east-1", .Endpoint = s3->Endpoint(),
                                 .Accesskey = "S3RVER", .Secretkey = "S3RVER"};
    op = convoy::api::NewS3v4Operator(info, nullptr);
    if (!op) std::abort();
    // A CA-bundle setting in the environment makes rclone refuse its own
    // transport; plain HTTP on loopback needs none.
    rcloneEnv = "env -u AWS_CA_BUNDLE RCLONE_CONFIG_BS3_TYPE=s3 RCLONE_CONFIG_BS3_PROVIDER=Other RCLONE_CONFIG_BS3_ENV_AUTH=false "
                "RCLONE_CONFIG_BS3_ACCESS_KEY_ID=S3RVER RCLONE_CONFIG_BS3_SECRET_ACCESS_KEY=S3RVER "
                "RCLONE_CONFIG_BS3_REGION=us-east-1 RCLONE_CONFIG_BS3_FORCE_PATH_STYLE=true "
                "RCLONE_CONFIG_BS3_ENDPOINT=" + s3->Endpoint() + " ";
    std::filesystem::create_directories(local.file("small"));
    const std::string data(kSmallSize, 'x');
    for (int i = 0; i < kSmallObjects; ++i) std::ofstream(local.file("small/" + std::to_string(i))) << data;
    const int fd = ::open(local.file("big.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, kBigSize) != 0) std::abort();
    ::close(fd);
    // The listing's keys, written once.
    parallel(kListKeys, [&](int i) {
      convoy::http::StringReader body("v");
      return static_cast<bool>(op->PutObject({.Bucket = "bench", .Key = "list/" + std::to_string(i), .Length = 1, .Body = &body}));
    });
  }

  static bool parallel(int n, const std::function<bool(int)>& fn) {
    std::atomic<int> next{0};
    std::atomic<bool> ok{true};
    {
      std::vector<std::jthread> ts;
      for (int w = 0; w < kWorkers; ++w)
        ts.emplace_back([&] {
          for (int i = next++; i < n; i = next++)
            if (!fn(i)) ok = false;
        });
    }
    return ok;
  }

  int rclone(const std::string& args) const {
    return std::system((rcloneEnv + "rclone --transfers " + std::to_string(kWorkers) + " " + args + " > /dev/null 2>&1").c_str());
  }
};

Env& env() {
  static Env e;
  return e;
}

void BM_OperatorPutSmall(benchmark::State& state) {
  auto& e = env();
  const std::string data(kSmallSize, 'x');
  for (auto _ : state) {
    bool ok = Env::parallel(kSmallObjects, [&](int i) {
      convoy::http::StringReader body(data);
      return static_cast<bool>(e.op->PutObject({.Bucket = "bench", .Key = "op/" + std::to_string(i),
                                                .Length = static_cast<int64_t>(kSmallSize), .Body = &body}));
    });
    if (!ok) return state.SkipWithError("put failed");
  }
  state.SetItemsProcessed(state.iterations() * kSmallObjects);
  state.SetBytesProcessed(state.iterations() * kSmallObjects * static_cast<int64_t>(kSmallSize));
}

void BM_OperatorGetSmall(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state) {
    bool ok = Env::parallel(kSmallObjects, [&](int i) {
      auto r = e.op->GetObject({.Bucket = "bench", .Key = "op/" + std::to_string(i)});
      if (!r) return false;
      char buf[16 << 10];
      while (true) {
        auto n = r->Body->Read(std::span<char>(buf, sizeof buf));
        if (!n) return false;
        if (*n == 0) break;
      }
      r->Body->Close();
      return true;
    });
    if (!ok) return state.SkipWithError("get failed");
  }
  state.SetItemsProcessed(state.iterations() * kSmallObjects);
  state.SetBytesProcessed(state.iterations() * kSmallObjects * static_cast<int64_t>(kSmallSize));
}

void BM_RclonePutSmall(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state)
    if (e.rclone("copy --ignore-times " + e.local.file("small") + " bs3:bench/rc") != 0)
      return state.SkipWithError("rclone failed");
  state.SetItemsProcessed(state.iterations() * kSmallObjects);
  state.SetBytesProcessed(state.iterations() * kSmallObjects * static_cast<int64_t>(kSmallSize));
}

void BM_RcloneGetSmall(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(e.local.file("back"));
    state.ResumeTiming();
    if (e.rclone("copy bs3:bench/rc " + e.local.file("back")) != 0) return state.SkipWithError("rclone failed");
  }
  state.SetItemsProcessed(state.iterations() * kSmallObjects);
  state.SetBytesProcessed(state.iterations() * kSmallObjects * static_cast<int64_t>(kSmallSize));
}

// A reader of `n` zero bytes.
class Zeros final : public convoy::http::Reader {
 public:
  explicit Zeros(int64_t n) : left_(n) {}
  convoy::Result<size_t> Read(std::span<char> buf) override {
    const size_t n = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(buf.size())));
    std::fill_n(buf.data(), n, '\0');
    left_ -= static_cast<int64_t>(n);
    return n;
  }

 private:
  int64_t left_;
};

void BM_OperatorMultipart1GiB(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state) {
    auto up = e.op->CreateUpload({.Bucket = "bench", .Key = "big/op"});
    if (!up) return state.SkipWithError("create failed");
    const int parts = static_cast<int>(kBigSize / kPartSize);
    std::vector<convoy::api::CompletedPart> done(static_cast<size_t>(parts));
    bool ok = Env::parallel(parts, [&](int i) {
      Zeros body(kPartSize);
      auto p = e.op->UploadPart({.Bucket = "bench", .Key = "big/op", .UploadID = up->UploadID, .Body = &body,
                                 .Length = kPartSize, .PartID = i + 1});
      if (!p) return false;
      done[static_cast<size_t>(i)] = p->Part;
      return true;
    });
    if (!ok || !e.op->CompleteUpload({.Bucket = "bench", .Key = "big/op", .UploadID = up->UploadID, .Parts = done}))
      return state.SkipWithError("multipart failed");
  }
  state.SetBytesProcessed(state.iterations() * kBigSize);
}

void BM_RcloneMultipart1GiB(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state)
    if (e.rclone("--s3-chunk-size 64M --s3-upload-concurrency 16 --s3-upload-cutoff 64M copyto " + e.local.file("big.bin") + " bs3:bench/big/rc") != 0)
      return state.SkipWithError("rclone failed");
  state.SetBytesProcessed(state.iterations() * kBigSize);
}

void BM_OperatorList10k(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state) {
    convoy::api::ReqListObjects req{.Bucket = "bench", .MaxKeys = 1000, .Prefix = "list/"};
    size_t n = 0;
    while (true) {
      convoy::api::ReqListObjects r = req;
      auto page = e.op->ListObjects(r);
      if (!page) return state.SkipWithError("list failed");
      n += page->Keys.size();
      if (page->Keys.empty() || !page->IsTruncated) break;
      req.Marker = page->Keys.back().Key;
    }
    if (n != kListKeys) return state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(state.iterations() * kListKeys);
}

void BM_RcloneLsf10k(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state)
    if (e.rclone("lsf bs3:bench/list") != 0) return state.SkipWithError("rclone failed");
  state.SetItemsProcessed(state.iterations() * kListKeys);
}

BENCHMARK(BM_OperatorPutSmall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RclonePutSmall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OperatorGetSmall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RcloneGetSmall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OperatorMultipart1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RcloneMultipart1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OperatorList10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RcloneLsf10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
