// Picking an instance: one shared picker per balancer, as every call of a
// process shares it, at 1 and 16 threads. The floor is a bare atomic
// counter over the same instances.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <vector>

#include "lib/rpc/pkg/loadbalance/consist.h"
#include "lib/rpc/pkg/loadbalance/loadbalance.h"

namespace {

namespace lb = brisk::loadbalance;
namespace discovery = brisk::discovery;

std::vector<lb::InstancePtr> instances(bool weighted) {
  std::vector<lb::InstancePtr> out;
  for (int i = 0; i < 10; ++i)
    out.push_back(discovery::NewInstance("tcp", "10.0.0." + std::to_string(i + 1) + ":8888", weighted ? i + 1 : 10));
  return out;
}

struct alignas(64) bareRoundRobin {
  std::atomic<uint64_t> n{0};
  std::vector<lb::InstancePtr> ins = instances(false);
  lb::InstancePtr Next() { return ins[(n.fetch_add(1, std::memory_order_relaxed) + 1) % ins.size()]; }
};

void BM_AtomicCounterFloor(benchmark::State& state) {
  static bareRoundRobin rr;
  for (auto _ : state) benchmark::DoNotOptimize(rr.Next());
}
BENCHMARK(BM_AtomicCounterFloor)->Threads(1)->Threads(16)->UseRealTime();

void pick(benchmark::State& state, const std::shared_ptr<lb::Picker>& p) {
  const convoy::Context ctx = convoy::Background();
  const std::any req;
  for (auto _ : state) benchmark::DoNotOptimize(p->Next(ctx, req));
}

void BM_RoundRobin(benchmark::State& state) {
  static auto p = lb::NewWeightedBalancer()->GetPicker(discovery::Result{true, "rr", instances(false)});
  pick(state, p);
}
BENCHMARK(BM_RoundRobin)->Threads(1)->Threads(16)->UseRealTime();

void BM_WeightedRoundRobin(benchmark::State& state) {
  static auto p = lb::NewWeightedBalancer()->GetPicker(discovery::Result{true, "wrr", instances(true)});
  pick(state, p);
}
BENCHMARK(BM_WeightedRoundRobin)->Threads(1)->Threads(16)->UseRealTime();

void BM_Random(benchmark::State& state) {
  static auto p = lb::NewWeightedRandomBalancer()->GetPicker(discovery::Result{true, "rand", instances(false)});
  pick(state, p);
}
BENCHMARK(BM_Random)->Threads(1)->Threads(16)->UseRealTime();

// Per pick as a call makes it: a pooled picker from the balancer, the key's
// cached result, and the picker handed back.
void BM_ConsistentHash(benchmark::State& state) {
  static auto b = [] {
    lb::ConsistentHashOption o;
    o.GetKey = [](const convoy::Context&, const std::any& req) { return *std::any_cast<std::string*>(req); };
    o.VirtualFactor = 100;
    o.Weighted = false;
    return std::make_shared<lb::consistBalancer>(o);
  }();
  static const discovery::Result r{true, "consist", instances(false)};
  std::vector<std::string> keys;
  for (int i = 0; i < 1024; ++i) keys.push_back("user-" + std::to_string(i));
  const convoy::Context ctx = convoy::Background();
  size_t i = 0;
  for (auto _ : state) {
    auto p = b->GetPicker(r);
    benchmark::DoNotOptimize(p->Next(ctx, std::any(&keys[i++ & 1023])));
    dynamic_cast<brisk::rpcinfo::Reusable&>(*p).Recycle();
  }
}
BENCHMARK(BM_ConsistentHash)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
