// XXH3-64 of the kit against the reference library at 8 B, 64 B, 1 KiB and
// 1 MiB, plus each forced stripe loop on the long path. The library has two
// entry points: XXH3_64bits, its baseline (SSE2) build, and
// XXH3_64bits_dispatch, which picks the widest vector unit of the CPU at run
// time (AVX2 here); both are reported.
#include <benchmark/benchmark.h>
#include <xxhash.h>
// Keeps XXH3_64bits the baseline entry point rather than an alias of the dispatcher.
#define XXH_DISPATCH_DISABLE_REPLACE
#include <xxh_x86dispatch.h>

#include <vector>

#include "lib/basekit/xxhash3.h"

namespace {

std::vector<uint8_t> input(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(i * 131 + 7);
  return v;
}

void BM_Basekit(benchmark::State& state) {
  auto in = input(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(basekit::xxhash3::Hash(in));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Reference(benchmark::State& state) {
  auto in = input(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(XXH3_64bits(in.data(), in.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_ReferenceDispatch(benchmark::State& state) {
  auto in = input(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(XXH3_64bits_dispatch(in.data(), in.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

template <basekit::xxhash3::AccumVariant V>
void BM_Loop(benchmark::State& state) {
  auto in = input(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(basekit::xxhash3::detail::hashWith(in.data(), in.size(), V));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_Basekit)->Arg(8)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Reference)->Arg(8)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_ReferenceDispatch)->Arg(8)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Loop<basekit::xxhash3::AccumVariant::kScalar>)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Loop<basekit::xxhash3::AccumVariant::kSSE2>)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Loop<basekit::xxhash3::AccumVariant::kAVX2>)->Arg(1024)->Arg(1 << 20);
