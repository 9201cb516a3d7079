// Writing the task-list reply as JSON: a ListMigrateTaskResp of 1 000 entries,
// each with its progress, through the generated streaming writer, next to
// nlohmann's dump of an equal DOM (the same document, already built).
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tests/thrift_interop/api_samples.h"

namespace {

const server::ListMigrateTaskResp& reply() {
  static auto r = convoy::tests::ListReplyWith(1000);
  return *r;
}

void BM_Ours_ListReply_WriteJSON(benchmark::State& s) {
  const auto& m = reply();
  size_t n = 0;
  for (auto _ : s) {
    std::string out = m.MarshalJSON();
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(n));
}
BENCHMARK(BM_Ours_ListReply_WriteJSON)->Unit(benchmark::kMicrosecond);

void BM_Nlohmann_ListReply_Dump(benchmark::State& s) {
  const auto dom = nlohmann::ordered_json::parse(reply().MarshalJSON());
  size_t n = 0;
  for (auto _ : s) {
    std::string out = dom.dump();
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(n));
}
BENCHMARK(BM_Nlohmann_ListReply_Dump)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
