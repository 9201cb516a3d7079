// Limiter::Acquire on a key the fake quota service grants plenty for:
// asynchronous acquirers next to synchronous ones, from 1 to 32 threads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "lib/qgate/limiter/limiter.h"
#include "lib/qgate/quotas_client.h"
#include "tests/fakes/qgate/fake_qgate.h"

namespace {

namespace limiter = qgate::limiter;

struct Shared {
  convoy::tests::FakeQgate fake;
  std::shared_ptr<limiter::Limiter> async;
  std::shared_ptr<limiter::Limiter> sync;
};

Shared& shared() {
  static Shared* s = [] {
    auto* s = new Shared();
    if (s->fake.Start()) std::abort();
    auto qc = qgate::NewQuotasClient(s->fake.Address(), s->fake.Token());
    if (!qc) std::abort();
    for (const char* key : {"bench/async", "bench/sync"}) {
      qgate::pb::AddQuotaInput in;
      in.Key = key;
      in.Quota = uint64_t{1} << 50;
      in.QuotaType = qgate::pb::QuotaType::PutRate;
      if (!(*qc)->AddQuota(convoy::Background(), in)) std::abort();
    }
    const std::string addr = s->fake.Address();
    auto discover = [addr](const std::string&) -> convoy::Result<std::vector<std::string>> {
      return std::vector<std::string>{addr};
    };
    s->async = *limiter::NewQgate(discover, "bench", s->fake.Token());
    s->async->WithAcqTimeout([] { return int64_t{30000000}; })->WithAsync(5);
    s->sync = *limiter::NewQgate(discover, "bench", s->fake.Token());
    s->sync->WithAcqTimeout([] { return int64_t{30000000}; });
    return s;
  }();
  return *s;
}

void run(benchmark::State& state, limiter::Limiter& l, const limiter::Acquirer& acq) {
  int64_t granted = 0;
  for (auto _ : state) granted += l.Acquire(convoy::Background(), acq, 512 << 10).first;
  state.SetItemsProcessed(state.iterations());
  // Share of what was asked that was granted, averaged over the threads.
  state.counters["granted_share"] = benchmark::Counter(
      static_cast<double>(granted) / static_cast<double>((512 << 10) * std::max<int64_t>(1, state.iterations())),
      benchmark::Counter::kAvgThreads);
}

void BM_LimiterAcquireAsync(benchmark::State& state) {
  run(state, *shared().async,
      limiter::Acquirer{.Key = "bench/async", .QuotaType = qgate::pb::QuotaType::PutRate, .Async = true});
}
BENCHMARK(BM_LimiterAcquireAsync)->ThreadRange(1, 32)->UseRealTime();

void BM_LimiterAcquireSync(benchmark::State& state) {
  run(state, *shared().sync, limiter::Acquirer{.Key = "bench/sync", .QuotaType = qgate::pb::QuotaType::PutRate});
}
BENCHMARK(BM_LimiterAcquireSync)->ThreadRange(1, 32)->UseRealTime();

}  // namespace
