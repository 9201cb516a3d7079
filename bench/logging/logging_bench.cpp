// What a record costs the thread that logs it: the level check, the call
// site, formatting and queueing. Records are logged and timed in batches small
// enough for the queue, the cost of timing taken off; the wait for the writer
// to drain is not timed, so the figures are the caller's cost, not the disk's.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "lib/logging/hooked/logger_hooked.h"
#include "lib/logging/log.h"
#include "lib/platform/format.h"

namespace {

constexpr int kBatchPerThread = 32;  // 16 threads x 32 < the queue of 1024

std::string benchDir() {
  static std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "convoy-logbench-XXXXXX").string();
    return std::string(mkdtemp(tmpl.data()));
  }();
  return dir;
}

std::shared_ptr<logging::Logger> ours() {
  static std::shared_ptr<logging::Logger> logger = [] {
    logging::Ops ops;
    ops.Path = benchDir() + "/convoy.log";
    ops.Prefixs = {"[convoy exec]"};
    ops.LogLevel = logging::LevelInfo;
    auto l = *logging::NewLogger(ops);
    l->StartLogger();
    return l;
  }();
  return logger;
}

std::shared_ptr<spdlog::logger> theirs() {
  static std::shared_ptr<spdlog::logger> logger = [] {
    spdlog::init_thread_pool(1024, 1);
    auto l = spdlog::basic_logger_mt<spdlog::async_factory_nonblock>("bench",
                                                                     benchDir() + "/spdlog.log");
    // A line of about the same columns as ours, rendered on the worker.
    l->set_pattern(
        "%l %Y-%m-%d %H:%M:%S,%e v1(7) %s:%# 10.0.0.1 svc.mig - default - 0 [[convoy exec]] "
        "msg=\"%v\" ");
    l->set_level(spdlog::level::info);
    return l;
  }();
  return logger;
}

void drainOurs() { ours()->Flush(); }
void drainTheirs() {
  while (spdlog::thread_pool()->queue_size() > 0) std::this_thread::yield();
}

using Clock = std::chrono::steady_clock;

// What timing an empty batch costs: two clock reads and the loop around them
// (the least of many tries), taken off every batch.
double emptyBatchSeconds() {
  static const double cost = [] {
    double best = 1;
    for (int i = 0; i < 10000; ++i) {
      auto t0 = Clock::now();
      auto t1 = Clock::now();
      best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
  }();
  return cost;
}

// One benchmark iteration is one batch of kBatchPerThread records, timed with
// the steady clock and with the cost of timing taken off. Pausing the
// benchmark's own timer around the drain instead reads the per-thread CPU
// clock twice per batch, which at one thread costs about as much as the
// records do. The drain is untimed. Reported per record: "per_record".
template <typename LogBatch, typename Drain>
void timedBatches(benchmark::State& state, LogBatch&& logBatch, Drain&& drain, bool subtractHarness = true) {
  const double harness = subtractHarness ? emptyBatchSeconds() : 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    logBatch();
    auto t1 = Clock::now();
    state.SetIterationTime(std::max(0.0, std::chrono::duration<double>(t1 - t0).count() - harness));
    drain();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBatchPerThread);
  state.counters["per_record"] = benchmark::Counter(double(state.iterations()) * kBatchPerThread,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Convoy_NoFields(benchmark::State& state) {
  auto logger = ours();
  int64_t n = 0;
  timedBatches(
      state,
      [&] {
        for (int i = 0; i < kBatchPerThread; ++i) logger->Info("copied %d objects of %s", ++n, "bucket-a");
      },
      drainOurs);
}

void BM_Convoy_ThreeFieldsFixed(benchmark::State& state) {
  auto logger = ours()->WithFields({{"task", 1234}, {"bucket", "bucket-a"}, {"stage", "copy"}});
  int64_t n = 0;
  timedBatches(
      state,
      [&] {
        for (int i = 0; i < kBatchPerThread; ++i) logger->Info("copied %d objects of %s", ++n, "bucket-a");
      },
      drainOurs);
}

void BM_Convoy_ThreeFieldsPerRecord(benchmark::State& state) {
  auto base = ours();
  int64_t n = 0;
  timedBatches(
      state,
      [&] {
        for (int i = 0; i < kBatchPerThread; ++i) {
          base->WithFields({{"task", n}, {"bucket", "bucket-a"}, {"stage", "copy"}})
              ->Info("copied %d objects of %s", ++n, "bucket-a");
        }
      },
      drainOurs);
}

// The harness alone: a batch of nothing, timed and drained like the others
// but with nothing taken off; about what the other cases subtract.
void BM_HarnessOnly(benchmark::State& state) {
  int64_t n = 0;
  timedBatches(
      state,
      [&] {
        for (int i = 0; i < kBatchPerThread; ++i) benchmark::DoNotOptimize(++n);
      },
      drainOurs, false);
  state.counters["subtracted_ns_per_batch"] = emptyBatchSeconds() * 1e9;
}

void BM_Convoy_BelowLevel(benchmark::State& state) {
  auto logger = ours();
  int64_t n = 0;
  for (auto _ : state) logger->Debug("copied %d objects of %s", ++n, "bucket-a");
}

void BM_Spdlog_NoFields(benchmark::State& state) {
  auto logger = theirs();
  int64_t n = 0;
  timedBatches(
      state,
      [&] {
        for (int i = 0; i < kBatchPerThread; ++i) SPDLOG_LOGGER_INFO(logger, "copied {} objects of {}", ++n, "bucket-a");
      },
      drainTheirs);
}

void BM_Spdlog_ThreeFields(benchmark::State& state) {
  auto logger = theirs();
  int64_t n = 0;
  timedBatches(
      state,
      [&] {
        for (int i = 0; i < kBatchPerThread; ++i) {
          SPDLOG_LOGGER_INFO(logger, "copied {} objects of {} [bucket={} stage={} task={}]", ++n, "bucket-a",
                             "bucket-a", "copy", 1234);
        }
      },
      drainTheirs);
}

void BM_Spdlog_BelowLevel(benchmark::State& state) {
  auto logger = theirs();
  int64_t n = 0;
  for (auto _ : state) logger->debug("copied {} objects of {}", ++n, "bucket-a");
}

// The share of a record that is the message formatting alone.
void BM_FormatOnly(benchmark::State& state) {
  int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(convoy::Sprintf("copied %d objects of %s", ++n, "bucket-a"));
  }
}

// The structured back ends write each record on the calling thread, so their
// batches include the write; nothing is left to drain.
std::shared_ptr<logging::Logger> structured(logging::LoggerProvider which, logging::OutputFormat format,
                                            const char* file) {
  logging::hooked::RegisterBackends();
  logging::Ops ops;
  ops.Path = benchDir() + "/" + file;
  ops.Prefixs = {"convoy exec"};
  ops.LogLevel = logging::LevelInfo;
  ops.LoggerProvider = which;
  ops.Format = format;
  return *logging::NewLogger(ops);
}
std::shared_ptr<logging::Logger> hookedText() {
  static auto l = structured(logging::LoggerHookedProvider, logging::OutputText, "hooked.log");
  return l;
}
std::shared_ptr<logging::Logger> hookedJson() {
  static auto l = structured(logging::LoggerHookedProvider, logging::OutputJson, "hooked.json");
  return l;
}
std::shared_ptr<logging::Logger> jsonBackend() {
  static auto l = structured(logging::LoggerJsonProvider, logging::OutputText, "zjson.log");
  return l;
}

template <std::shared_ptr<logging::Logger> (*Get)(), bool Fields>
void BM_Structured(benchmark::State& state) {
  std::shared_ptr<logging::StdLogger> logger = Get();
  if (Fields) logger = Get()->WithFields({{"task", 1234}, {"bucket", "bucket-a"}, {"stage", "copy"}});
  int64_t n = 0;
  timedBatches(
      state,
      [&] {
        for (int i = 0; i < kBatchPerThread; ++i) logger->Info("copied %d objects of %s", ++n, "bucket-a");
      },
      [] {});
}

BENCHMARK_TEMPLATE(BM_Structured, hookedText, false)->Name("BM_HookedText_NoFields")->Threads(1)->Threads(16)->UseManualTime();
BENCHMARK_TEMPLATE(BM_Structured, hookedText, true)->Name("BM_HookedText_ThreeFields")->Threads(1)->Threads(16)->UseManualTime();
BENCHMARK_TEMPLATE(BM_Structured, hookedJson, false)->Name("BM_HookedJson_NoFields")->Threads(1)->Threads(16)->UseManualTime();
BENCHMARK_TEMPLATE(BM_Structured, hookedJson, true)->Name("BM_HookedJson_ThreeFields")->Threads(1)->Threads(16)->UseManualTime();
BENCHMARK_TEMPLATE(BM_Structured, jsonBackend, false)->Name("BM_LoggerJson_NoFields")->Threads(1)->Threads(16)->UseManualTime();
BENCHMARK_TEMPLATE(BM_Structured, jsonBackend, true)->Name("BM_LoggerJson_ThreeFields")->Threads(1)->Threads(16)->UseManualTime();

BENCHMARK(BM_FormatOnly);
BENCHMARK(BM_HarnessOnly)->Threads(1)->Threads(16)->UseManualTime()->Iterations(100000);
BENCHMARK(BM_Convoy_NoFields)->Threads(1)->Threads(16)->UseManualTime();
BENCHMARK(BM_Convoy_ThreeFieldsFixed)->Threads(1)->Threads(16)->UseManualTime();
BENCHMARK(BM_Convoy_ThreeFieldsPerRecord)->Threads(1)->Threads(16)->UseManualTime();
BENCHMARK(BM_Convoy_BelowLevel)->Threads(1)->Threads(16);
BENCHMARK(BM_Spdlog_NoFields)->Threads(1)->Threads(16)->UseManualTime();
BENCHMARK(BM_Spdlog_ThreeFields)->Threads(1)->Threads(16)->UseManualTime();
BENCHMARK(BM_Spdlog_BelowLevel)->Threads(1)->Threads(16);

}  // namespace

BENCHMARK_MAIN();
