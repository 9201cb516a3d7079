// Cost of the printf-style formatter on a typical log line, next to fmt::format
// of the same values.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <string>

#include "lib/platform/duration.h"
#include "lib/platform/error.h"
#include "lib/platform/format.h"

namespace {

using namespace std::chrono_literals;

const std::string kBucket = "convoy-migration-source-bucket";
const convoy::Error kErr = convoy::Error::New("connection reset by peer");

void BM_SprintfScalars(benchmark::State& state) {
  int64_t task = 4211;
  for (auto _ : state) {
    std::string s = convoy::Sprintf("task %d copied %d objects (%d bytes, %.2f MB/s) from %s", task, 1500,
                                    int64_t{734003200}, 87.4, kBucket);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_SprintfScalars);

void BM_FmtScalars(benchmark::State& state) {
  int64_t task = 4211;
  for (auto _ : state) {
    std::string s = fmt::format("task {} copied {} objects ({} bytes, {:.2f} MB/s) from {}", task, 1500,
                                int64_t{734003200}, 87.4, kBucket);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_FmtScalars);

void BM_SprintfLogLine(benchmark::State& state) {
  convoy::Duration took = 1500ms;
  for (auto _ : state) {
    std::string s = convoy::Sprintf("[FileOp] get object %q failed after %v, retry %d/%d: %v", kBucket, took, 2,
                                    5, kErr);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_SprintfLogLine);

void BM_FmtLogLine(benchmark::State& state) {
  convoy::Duration took = 1500ms;
  for (auto _ : state) {
    // fmt has neither the quoting nor the duration text: quote by hand and
    // format the duration separately, as a caller would have to.
    std::string s = fmt::format("[FileOp] get object \"{}\" failed after {}, retry {}/{}: {}", kBucket,
                                convoy::FormatDuration(took), 2, 5, kErr.Text());
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_FmtLogLine);

void BM_SprintfFloatShortest(benchmark::State& state) {
  double v = 0.1;
  for (auto _ : state) {
    std::string s = convoy::Sprintf("ratio=%v", v);
    benchmark::DoNotOptimize(s);
    v += 1e-9;
  }
}
BENCHMARK(BM_SprintfFloatShortest);

void BM_FmtFloatShortest(benchmark::State& state) {
  double v = 0.1;
  for (auto _ : state) {
    std::string s = fmt::format("ratio={}", v);
    benchmark::DoNotOptimize(s);
    v += 1e-9;
  }
}
BENCHMARK(BM_FmtFloatShortest);

}  // namespace

BENCHMARK_MAIN();
