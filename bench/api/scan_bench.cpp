// Listing sources next to the command-line tools doing the same work:
//   a 10^6-entry tree on tmpfs walked in pages of 1 000   vs  find | LC_ALL=C sort
//   a 10^6-line list file through the file scanner       vs  wc -l
//   a 10^6-row gzip inventory through the inventory scan  vs  zcat | wc -l
//   a 1 GiB URL GET from nginx through the URL operator   vs  curl -o /dev/null
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "api/file_operator.h"
#include "api/http_operator.h"
#include "api/inventory_scan.h"
#include "api/scanners.h"
#include "tests/harness/nginx.h"

namespace {

namespace hs = convoy::tests::harness;
namespace fs = std::filesystem;
using namespace convoy::api;

constexpr int kDirs = 1000;
constexpr int kPerDir = 1000;
constexpr int kLines = 1000000;
constexpr int64_t kURLSize = int64_t(1) << 30;

double peakRSSMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

struct Env {
  std::string tree = "/dev/shm/convoy-scan-bench-tree";
  hs::TempDir dir;
  std::unique_ptr<hs::NginxServer> nginx;

  Env() {
    fs::remove_all(tree);
    for (int d = 0; d < kDirs; ++d) {
      const std::string sub = tree + "/d" + std::to_string(1000 + d);
      fs::create_directories(sub);
      for (int f = 0; f < kPerDir; ++f) {
        const int fd = ::open((sub + "/f" + std::to_string(1000 + f)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) std::abort();
        ::close(fd);
      }
    }
    {
      std::ofstream list(dir.file("list.txt"));
      for (int i = 0; i < kLines; ++i) list << "http://h.example.com/objects/" << i << ".bin\n";
    }
    {
      gzFile gz = gzopen(dir.file("inv.csv.gz").c_str(), "wb");
      for (int i = 0; i < kLines; ++i) gzprintf(gz, "bkt,objects%%2F%d.bin,%d,\"etag%d\",%d\n", i, i, i, i);
      gzclose(gz);
      std::ofstream(dir.file("manifest.json"))
          << R"({"fileSchema":"Bucket, ObjKey, Size, ETag, CRC64","files":[{"key":"inv.csv.gz"}]})";
    }
    const int fd = ::open(dir.file("big.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, kURLSize) != 0) std::abort();
    ::close(fd);
    hs::NginxServer::Options o;
    o.root = dir.path();
    auto s = hs::NginxServer::Start(o);
    if (!s) std::abort();
    nginx = std::move(*s);
    if (std::system(("curl -s -o /dev/null " + nginx->Url("/big.bin")).c_str()) != 0) std::abort();
  }
  ~Env() { fs::remove_all(tree); }
};

Env& env() {
  static Env e;
  return e;
}

void BM_FileOperatorWalk(benchmark::State& state) {
  auto& e = env();
  auto op = NewFileOperator(nullptr, false);
  int64_t n = 0;
  for (auto _ : state) {
    n = 0;
    ReqListObjects base{.Bucket = e.tree + "/", .MaxKeys = 1000};
    while (true) {
      ReqListObjects req = base;
      auto page = op->ListObjects(req);
      if (!page) return state.SkipWithError("list failed");
      n += static_cast<int64_t>(page->Keys.size());
      if (page->Keys.empty() || !page->IsTruncated) break;
      base.Marker = page->Keys.back().Key;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["entries"] = static_cast<double>(n);
  state.counters["peak_rss_MiB"] = peakRSSMiB();
}

void BM_FindSort(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state)
    if (std::system(("find " + e.tree + " | LC_ALL=C sort > /dev/null").c_str()) != 0) return state.SkipWithError("find failed");
  state.SetItemsProcessed(state.iterations() * (kDirs * (kPerDir + 1) + 1));
}

void BM_ListFileScanner(benchmark::State& state) {
  auto& e = env();
  auto op = NewFileOperator(nullptr, false);
  FileScanner s(op.get(), "list", std::make_shared<LocalFileScanReader>("", e.dir.file("list.txt"), ""), false);
  for (auto _ : state) {
    ReqListObjects base{.Bucket = "b", .MaxKeys = 10000, .URLFastList = true};
    int64_t n = 0;
    while (true) {
      ReqListObjects req = base;
      auto page = s.ListObjects(req);
      if (!page) return state.SkipWithError("scan failed");
      n += static_cast<int64_t>(page->Keys.size());
      if (!page->IsTruncated || page->Keys.empty()) break;
      base.ScannerOffset = page->ScannerOffset;
    }
    if (n != kLines) return state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_WcLines(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state)
    if (std::system(("wc -l " + e.dir.file("list.txt") + " > /dev/null").c_str()) != 0) return state.SkipWithError("wc failed");
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_InventoryScan(benchmark::State& state) {
  auto& e = env();
  auto op = NewFileOperator(nullptr, false);
  for (auto _ : state) {
    InventoryScan s(op.get(), "manifest.json");
    std::optional<BucketInventoryMarker> marker;
    int64_t n = 0;
    while (true) {
      ReqListObjects req{.Bucket = e.dir.path() + "/", .MaxKeys = 10000};
      req.BucketInventoryMarker = marker;
      auto page = s.ListObjects(req);
      if (!page) return state.SkipWithError("inventory failed");
      n += static_cast<int64_t>(page->Keys.size());
      if (!page->IsTruncated) break;
      marker = page->BucketInventoryMarker;
    }
    if (n != kLines) return state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_ZcatWc(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state)
    if (std::system(("zcat " + e.dir.file("inv.csv.gz") + " | wc -l > /dev/null").c_str()) != 0)
      return state.SkipWithError("zcat failed");
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_URLOperatorGet(benchmark::State& state) {
  auto& e = env();
  auto op = NewSimpleHTTPOperator();
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    auto g = op->GetObject({.Key = e.nginx->Url("/big.bin")});
    if (!g) return state.SkipWithError("get failed");
    while (true) {
      auto n = g->Body->Read(buf);
      if (!n || *n == 0) break;
    }
    g->Body->Close();
  }
  state.SetBytesProcessed(state.iterations() * kURLSize);
}

void BM_CurlGet(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state)
    if (std::system(("curl -s -o /dev/null " + e.nginx->Url("/big.bin")).c_str()) != 0) return state.SkipWithError("curl failed");
  state.SetBytesProcessed(state.iterations() * kURLSize);
}

BENCHMARK(BM_FileOperatorWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FindSort)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ListFileScanner)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WcLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_InventoryScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ZcatWc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_URLOperatorGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
