// The v3 emit path at 1 and 16 threads over 1 and 10 000 series, and one send
// pass over 100 000 series.
#include <benchmark/benchmark.h>

#include "lib/metrics/v3/client.h"

namespace {

namespace v3 = metrics::v3;

// Sends go nowhere: the benchmark measures the client, not a socket.
struct Discard : v3::Writer {
  convoy::Result<size_t> Write(std::string_view d) override { return d.size(); }
  convoy::Error Close() override { return {}; }
};

std::shared_ptr<v3::Metric> benchMetric() {
  static auto c = v3::NewClient("bench", {v3::SetWriter(std::make_unique<Discard>())});
  static auto m = c->NewMetric("req", {"series"});
  return m;
}

void BM_V3Emit(benchmark::State& state) {
  auto m = benchMetric();
  const int series = static_cast<int>(state.range(0));
  std::vector<std::shared_ptr<v3::Emitter>> es;
  for (int i = 0; i < series; i++) es.push_back(m->WithTagValues({"s" + std::to_string(i)}));
  size_t i = static_cast<size_t>(state.thread_index()) * 7919;
  for (auto _ : state) {
    benchmark::DoNotOptimize(es[i++ % es.size()]->Emit1(v3::Incr(1)));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_V3Emit)->Arg(1)->Arg(10000)->Threads(1)->Threads(16)->UseRealTime();

void BM_V3SendPass100k(benchmark::State& state) {
  auto c = v3::NewClient("pass", {v3::SetWriter(std::make_unique<Discard>())});
  auto m = std::static_pointer_cast<v3::metric>(c->NewMetric("req", {"series"}));
  std::vector<std::shared_ptr<v3::Emitter>> es;
  for (int i = 0; i < 100000; i++) es.push_back(m->WithTagValues({"s" + std::to_string(i)}));
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& e : es) (void)e->Emit1(v3::Incr(1));
    state.ResumeTiming();
    m->matrix().Send(m->owner().nowNanos());
  }
  c->Close();
}
BENCHMARK(BM_V3SendPass100k)->Unit(benchmark::kMillisecond);

}  // namespace
