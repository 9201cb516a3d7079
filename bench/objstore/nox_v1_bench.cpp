// The v1 client against the Nox test store: part uploads (the MD5 computed
// while the part is sent) next to the bare HTTP layer's PUTs of the same
// bytes, and listing pages per second over 10 000 keys.
//
//   nox_v1_bench --benchmark_filter=Part   # iterations are fixed per case
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "lib/objstore/v1/client.h"
#include "lib/platform/http/client.h"
#include "tests/signing/nox_store_server.h"

namespace {

using convoy::tests::NoxStoreServer;

constexpr int64_t kPart = 8 << 20;

NoxStoreServer& Store() {
  static std::unique_ptr<NoxStoreServer> s = [] {
    NoxStoreServer::Options o;
    o.buckets = {{"bkt", "bkt-key"}, {"list", "list-key"}};
    auto r = NoxStoreServer::Start(o);
    if (!r) std::abort();
    return std::move(*r);
  }();
  return *s;
}

std::unique_ptr<objstore::v1::Nox> client(const std::string& bucket) {
  auto n = objstore::v1::NewNox({objstore::v1::WithBucket(bucket), objstore::v1::WithEndpoint(Store().Host()),
                                 objstore::v1::WithCredentials(objstore::v1::NewBucketCredentials(bucket, bucket + "-key"))});
  if (!n) std::abort();
  return std::move(*n);
}

const std::string& partBytes() {
  static const std::string b = [] {
    std::string s(kPart, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 131) >> 3);
    return s;
  }();
  return b;
}

void BM_UploadPart(benchmark::State& state) {
  auto n = client("bkt");
  auto id = n->InitUpload(convoy::Background(), "bench-part");
  if (!id) {
    state.SkipWithError(id.error().Text().c_str());
    return;
  }
  int part = 0;
  for (auto _ : state) {
    auto p = n->UploadPart(convoy::Background(), "bench-part", *id, part++, partBytes());
    if (!p) state.SkipWithError(p.error().Text().c_str());
  }
  state.SetBytesProcessed(state.iterations() * kPart);
  (void)n->AbortUpload(convoy::Background(), "bench-part", *id);
}

void BM_BareHttpPut(benchmark::State& state) {
  convoy::http::Client c;
  for (auto _ : state) {
    convoy::http::Request r;
    r.method = "PUT";
    r.url = Store().Endpoint() + "/bkt/bench-bare";
    r.header.Set("X-Nox-Access", "bkt-key");
    r.body = std::make_unique<convoy::http::StringReader>(partBytes());
    r.contentLength = kPart;
    auto resp = c.Do(convoy::Background(), std::move(r));
    if (!resp || (*resp)->StatusCode != 200) {
      state.SkipWithError("bare PUT failed");
      break;
    }
    (void)convoy::http::ReadAll(*(*resp)->Body);
  }
  state.SetBytesProcessed(state.iterations() * kPart);
}

void BM_ListPrefixPages(benchmark::State& state) {
  auto n = client("list");
  static bool filled = false;
  if (!filled) {
    for (int i = 0; i < 10000; ++i) {
      convoy::http::StringReader r("x");
      if (n->PutObject(convoy::Background(), "k/" + std::to_string(100000 + i), 1, &r)) std::abort();
    }
    filled = true;
  }
  int64_t pages = 0;
  for (auto _ : state) {
    objstore::v1::ListPrefixInput in;
    in.Prefix = "k/";
    in.MaxKeys = 1000;
    while (true) {
      auto page = n->ListPrefix(convoy::Background(), in);
      if (!page) {
        state.SkipWithError(page.error().Text().c_str());
        return;
      }
      ++pages;
      if (!page->IsTruncated) break;
      in.StartAfter = page->StartAfter;
    }
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_UploadPart)->Iterations(64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareHttpPut)->Iterations(64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListPrefixPages)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
