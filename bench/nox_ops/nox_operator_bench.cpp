// Heads and 4 KiB puts through each Nox operator next to the client calls
// alone, 16 threads, against one Nox test store on loopback: the operator's
// overhead is the ratio of each pair's rates.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "api/noxv1_operator.h"
#include "api/noxv4_operator.h"
#include "lib/objstore/v2/objects.h"
#include "tests/signing/nox_store_server.h"

namespace {

using convoy::tests::NoxStoreServer;

constexpr int kOps = 2000;
constexpr size_t kPutSize = 4 << 10;
constexpr int kWorkers = 16;

bool parallel(int n, const std::function<bool(int)>& fn) {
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

struct Env {
  std::unique_ptr<NoxStoreServer> store;
  std::unique_ptr<convoy::api::Noxv4Operator> v4;
  std::unique_ptr<convoy::api::Noxv1Operator> v1;
  std::unique_ptr<nox::Client> client;
  std::optional<nox::Bucket> bucket;
  const std::string data = std::string(kPutSize, 'x');

  Env() {
    auto s = NoxStoreServer::Start({.region = "cn-test-1", .v4Keys = {{"AK", "SK", ""}}, .buckets = {{"bkt", "bkt-key", false}}});
    if (!s) std::abort();
    store = std::move(*s);
    v4 = convoy::api::NewNoxv4Operator(
        {.Name = "bkt", .Region = "cn-test-1", .Endpoint = store->Endpoint(), .Accesskey = "AK", .Secretkey = "SK"}, nullptr);
    v1 = convoy::api::NewNoxv1Operator({.Name = "bkt", .Endpoint = store->Endpoint(), .Accesskey = "bkt-key"});
    auto c = nox::NewClient(store->Endpoint(), {nox::WithCredentials(nox::NewStaticCredentials("AK", "SK")),
                                                nox::WithRegion("cn-test-1")});
    if (!v4 || !v1 || !c) std::abort();
    client = std::move(*c);
    bucket.emplace(*nox::Bucket::New(*client, "bkt"));
    if (!parallel(kOps, [&](int i) { return putV4(i); })) std::abort();
  }
  static std::string key(int i) { return "b/" + std::to_string(i); }
  bool putV4(int i) {
    convoy::http::StringReader body(data);
    return static_cast<bool>(v4->PutObject({.Bucket = "bkt", .Key = key(i), .Length = kPutSize, .Body = &body}));
  }
};

Env& env() {
  static Env e;
  return e;
}

void run(benchmark::State& state, const std::function<bool(int)>& fn) {
  for (auto _ : state)
    if (!parallel(kOps, fn)) return state.SkipWithError("a call failed");
  state.SetItemsProcessed(state.iterations() * kOps);
}

void BM_V4OperatorHead(benchmark::State& state) {
  auto& e = env();
  run(state, [&](int i) { return static_cast<bool>(e.v4->HeadObject({.Bucket = "bkt", .Key = Env::key(i)})); });
}
void BM_ClientV2Head(benchmark::State& state) {
  auto& e = env();
  run(state, [&](int i) { return static_cast<bool>(e.bucket->HeadObject(convoy::Background(), Env::key(i))); });
}
void BM_V1OperatorHead(benchmark::State& state) {
  auto& e = env();
  run(state, [&](int i) { return static_cast<bool>(e.v1->HeadObject({.Bucket = "bkt", .Key = Env::key(i)})); });
}
void BM_ClientV1Head(benchmark::State& state) {
  auto& e = env();
  run(state, [&](int i) { return static_cast<bool>(e.v1->client().HeadObject(convoy::Background(), Env::key(i))); });
}
void BM_V4OperatorPut4K(benchmark::State& state) {
  auto& e = env();
  run(state, [&](int i) { return e.putV4(i); });
}
void BM_ClientV2Put4K(benchmark::State& state) {
  auto& e = env();
  run(state, [&](int i) {
    return static_cast<bool>(
        e.bucket->PutObject(convoy::Background(), Env::key(i), std::make_shared<nox::BytesReader>(e.data)));
  });
}
void BM_V1OperatorPut4K(benchmark::State& state) {
  auto& e = env();
  run(state, [&](int i) {
    convoy::http::StringReader body(e.data);
    auto r = e.v1->PutObject({.Bucket = "bkt", .Key = Env::key(i), .Length = kPutSize, .Body = &body});
    if (r && r->Cancel) r->Cancel();
    return static_cast<bool>(r);
  });
}
void BM_ClientV1Put4K(benchmark::State& state) {
  auto& e = env();
  run(state, [&](int i) {
    convoy::http::StringReader body(e.data);
    return !e.v1->client().PutObject(convoy::Background(), Env::key(i), kPutSize, &body);
  });
}

BENCHMARK(BM_V4OperatorHead)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientV2Head)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_V1OperatorHead)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientV1Head)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_V4OperatorPut4K)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientV2Put4K)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_V1OperatorPut4K)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientV1Put4K)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
