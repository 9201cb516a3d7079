// The string-map JSON codec on a typical header map (8 entries), plain and
// with characters that need escapes.
#include <benchmark/benchmark.h>

#include "lib/rpc/pkg/utils/json_map.h"

namespace {

brisk::utils::StrMap sample(bool escaped) {
  brisk::utils::StrMap m;
  for (int i = 0; i < 8; ++i) {
    std::string v = "value-" + std::to_string(i) + "-abcdefghijklmnopqrstuvwxyz";
    if (escaped) v += "<&>\t\"\xc3\xa9";
    m["key-" + std::to_string(i)] = v;
  }
  return m;
}

void BM_Map2JSONStr(benchmark::State& state) {
  auto m = sample(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(brisk::utils::Map2JSONStr(m));
}
BENCHMARK(BM_Map2JSONStr)->Arg(0)->Arg(1);

void BM_JSONStr2Map(benchmark::State& state) {
  std::string text = *brisk::utils::Map2JSONStr(sample(state.range(0) != 0));
  for (auto _ : state) benchmark::DoNotOptimize(brisk::utils::JSONStr2Map(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JSONStr2Map)->Arg(0)->Arg(1);

}  // namespace
