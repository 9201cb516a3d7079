// Reads that callers make on hot paths: a cached etcd key through EtcdProxy
// and the identity token through GetJwtSVID, each beside a lookup in a map
// guarded by a shared mutex, from 1 and 16 threads.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <map>
#include <shared_mutex>
#include <thread>

#include "lib/env/etcd/etcd_proxy.h"
#include "lib/env/trustline/jwt_helper.h"

namespace {

class Proxy {
 public:
  Proxy() {
    srv_.Get(R"(/v2/keys/.*)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"node":{"value":"v"}})", "application/json");
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    env::etcd::ProxySettings s;
    s.isDualStack = [] { return false; };
    s.isIPV6Only = [] { return false; };
    s.requestTimeout = std::chrono::seconds(5);
    proxy = std::make_unique<env::etcd::EtcdProxy>(
        std::vector<env::etcd::Option>{env::etcd::CacheTime(std::chrono::hours(1)),
                                       env::etcd::WithAddr("127.0.0.1:" + std::to_string(port_))},
        s);
    for (int i = 0; i < 64; ++i) proxy->Get("/conf/k" + std::to_string(i));
  }
  ~Proxy() { srv_.stop(); }
  std::unique_ptr<env::etcd::EtcdProxy> proxy;

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::jthread thread_;
};

Proxy& proxy() {
  static Proxy* p = new Proxy();
  return *p;
}

env::trustline::JwtHelper& helper() {
  static env::trustline::JwtHelper* h = [] {
    env::trustline::HelperSettings s;
    s.vars = env::MapLookup({{"SEC_TOKEN_STRING", "header.payload.signature"}});
    s.emitter = std::make_shared<env::metrics::RecordingEmitter>();
    s.log = [](std::string_view, std::string_view) {};
    auto* h = new env::trustline::JwtHelper(std::move(s));
    (void)h->GetJwtSVID();
    return h;
  }();
  return *h;
}

struct GuardedMap {
  std::shared_mutex mu;
  std::map<std::string, std::string> m;
  GuardedMap() {
    for (int i = 0; i < 64; ++i) m["/conf/k" + std::to_string(i)] = "v";
  }
};
GuardedMap& guarded() {
  static GuardedMap* g = new GuardedMap();
  return *g;
}

void BM_EtcdProxyCachedGet(benchmark::State& st) {
  auto& p = *proxy().proxy;
  const std::string key = "/conf/k" + std::to_string(st.thread_index() % 64);
  for (auto _ : st) benchmark::DoNotOptimize(p.Get(key));
}
BENCHMARK(BM_EtcdProxyCachedGet)->Threads(1)->Threads(16)->UseRealTime();

void BM_GetJwtSVID(benchmark::State& st) {
  auto& h = helper();
  for (auto _ : st) benchmark::DoNotOptimize(h.GetJwtSVID());
}
BENCHMARK(BM_GetJwtSVID)->Threads(1)->Threads(16)->UseRealTime();

void BM_SharedMutexMapLookup(benchmark::State& st) {
  auto& g = guarded();
  const std::string key = "/conf/k" + std::to_string(st.thread_index() % 64);
  for (auto _ : st) {
    std::shared_lock lk(g.mu);
    auto it = g.m.find(key);
    std::string v = it == g.m.end() ? std::string() : it->second;
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_SharedMutexMapLookup)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
