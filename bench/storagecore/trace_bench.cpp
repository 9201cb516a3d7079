// The storage tracer's hot paths: starting and finishing a child of a span
// that carries three baggage items (next to the no-op tracer as the anchor),
// and a context's round trip through a text map.
#include <benchmark/benchmark.h>

#include "lib/storagecore/trace/propagation.h"

namespace {

using storagecore::trace::NewTracer;

std::shared_ptr<opentracing::Span> parentOf(opentracing::Tracer& t) {
  auto p = t.StartSpan("parent");
  p->SetBaggageItem("user", "u1");
  p->SetBaggageItem("zone", "z1");
  p->SetBaggageItem("task", "t-42");
  return p;
}

void BM_ChildStartFinish(benchmark::State& state) {
  static std::shared_ptr<opentracing::Tracer> tracer = NewTracer("bench");
  static std::shared_ptr<opentracing::Span> parent = parentOf(*tracer);
  for (auto _ : state) {
    auto child = tracer->StartSpan("put", {opentracing::ChildOf(parent->Context())});
    child->Finish();
    benchmark::DoNotOptimize(child);
  }
}
BENCHMARK(BM_ChildStartFinish)->Threads(1)->Threads(16)->UseRealTime();

void BM_NoopChildStartFinish(benchmark::State& state) {
  static std::shared_ptr<opentracing::Tracer> tracer = std::make_shared<opentracing::NoopTracer>();
  static std::shared_ptr<opentracing::Span> parent = parentOf(*tracer);
  for (auto _ : state) {
    auto child = tracer->StartSpan("put", {opentracing::ChildOf(parent->Context())});
    child->Finish();
    benchmark::DoNotOptimize(child);
  }
}
BENCHMARK(BM_NoopChildStartFinish)->Threads(1)->Threads(16)->UseRealTime();

void BM_InjectExtractTextMap(benchmark::State& state) {
  auto tracer = NewTracer("bench");
  auto span = parentOf(*tracer);
  for (auto _ : state) {
    opentracing::TextMapCarrier m;
    (void)tracer->Inject(*span->Context(), opentracing::Format::TextMap, m);
    auto sc = tracer->Extract(opentracing::Format::TextMap, m);
    benchmark::DoNotOptimize(sc);
  }
}
BENCHMARK(BM_InjectExtractTextMap);

}  // namespace
