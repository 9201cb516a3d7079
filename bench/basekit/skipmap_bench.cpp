// The skip-list map against std::unordered_map under a std::shared_mutex,
// 1 to 16 threads over 10 000 keys: a read-mostly mix (90% loads, 10%
// stores) and a write-heavy mix (50% loads, 25% stores, 25% deletes).
#include <benchmark/benchmark.h>

#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/basekit/skipmap.h"

namespace {

constexpr int kKeys = 10000;

const std::vector<std::string>& keys() {
  static const std::vector<std::string> k = [] {
    std::vector<std::string> v;
    for (int i = 0; i < kKeys; i++) v.push_back("breaker.key." + std::to_string(i));
    return v;
  }();
  return k;
}

struct LockedMap {
  std::shared_mutex mu;
  std::unordered_map<std::string, int64_t> m;
  bool load(const std::string& k, int64_t& out) {
    std::shared_lock lk(mu);
    auto it = m.find(k);
    if (it == m.end()) return false;
    out = it->second;
    return true;
  }
  void store(const std::string& k, int64_t v) {
    std::unique_lock lk(mu);
    m[k] = v;
  }
  void erase(const std::string& k) {
    std::unique_lock lk(mu);
    m.erase(k);
  }
};

struct SkipMap {
  basekit::skipmap::StringMap<int64_t> m;
  bool load(const std::string& k, int64_t& out) {
    auto v = m.Load(k);
    if (!v) return false;
    out = *v;
    return true;
  }
  void store(const std::string& k, int64_t v) { m.Store(k, v); }
  void erase(const std::string& k) { m.Delete(k); }
};

template <typename M>
M& shared() {
  static M* m = [] {
    auto* x = new M;
    for (int i = 0; i < kKeys; i++) x->store(keys()[i], i);
    return x;
  }();
  return *m;
}

// writePercent: stores (and, when `deletes`, as many deletes) out of 100 ops.
template <typename M, int kWritePercent, bool kDeletes>
void BM_Mixed(benchmark::State& state) {
  M& m = shared<M>();
  const auto& ks = keys();
  uint32_t x = 2463534242u + static_cast<uint32_t>(state.thread_index()) * 7919u;
  int64_t sink = 0;
  for (auto _ : state) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    const std::string& k = ks[x % kKeys];
    uint32_t op = (x >> 16) % 100;
    if (op < kWritePercent) {
      m.store(k, op);
    } else if (kDeletes && op < 2 * kWritePercent) {
      m.erase(k);
    } else {
      m.load(k, sink);
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

#define MAP_BENCH(M, W, D) \
  BENCHMARK(BM_Mixed<M, W, D>)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->Threads(16)->UseRealTime()

MAP_BENCH(SkipMap, 10, false);
MAP_BENCH(LockedMap, 10, false);
MAP_BENCH(SkipMap, 25, true);
MAP_BENCH(LockedMap, 25, true);
