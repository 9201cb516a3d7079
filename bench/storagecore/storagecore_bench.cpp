// The local token bucket alone and shared under one mutex, next to a bucket
// that counts tokens (the anchor); counter and histogram additions at 1, 4
// and 16 threads, next to a ring of slots under one mutex (the anchor).
#include <benchmark/benchmark.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "lib/storagecore/rate/limiter.h"
#include "lib/storagecore/stats/counter.h"
#include "lib/storagecore/stats/sketch.h"

namespace {

using namespace storagecore;

constexpr int64_t kSecond = 1000000000;

// The anchor: a bucket holding a token count, refilled on every call.
struct TokenCountBucket {
  double tokens = 0;
  int64_t last = 0;
  double limit = 0;
  double burst = 0;
  int64_t acquire(int64_t now, int64_t n) {
    tokens = std::min(burst, tokens + static_cast<double>(now - last) * limit / 1e9);
    last = now;
    if (tokens < 1) return 0;
    const auto got = std::min<int64_t>(n, static_cast<int64_t>(tokens));
    tokens -= static_cast<double>(got);
    return got;
  }
};

void BM_LocalLimiterAlone(benchmark::State& state) {
  rate::LocalLimiter l;
  l.Set(1e6, 1000);
  int64_t t = 0;
  l.Reset(timex::Instant(t));
  for (auto _ : state) {
    t += 1000;
    benchmark::DoNotOptimize(&l);
    benchmark::DoNotOptimize(l.AcquireN(timex::Instant(t), 1, 1, 0));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LocalLimiterAlone);

void BM_TokenCountBucketAlone(benchmark::State& state) {
  TokenCountBucket b{0, 0, 1e6, 1000};
  int64_t t = 0;
  for (auto _ : state) {
    t += 1000;
    benchmark::DoNotOptimize(&b);
    benchmark::DoNotOptimize(b.acquire(t, 1));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TokenCountBucketAlone);

std::mutex limiterMu;
rate::LocalLimiter sharedLimiter;
TokenCountBucket sharedBucket{0, 0, 1e9, 1e6};

void BM_LocalLimiterMutex(benchmark::State& state) {
  if (state.thread_index() == 0) {
    sharedLimiter.Set(1e9, 1000000);
    sharedLimiter.Reset(timex::Now());
  }
  for (auto _ : state) {
    const timex::Instant now = timex::Now();
    std::lock_guard lk(limiterMu);
    benchmark::DoNotOptimize(sharedLimiter.AcquireN(now, 1, 1, 0));
  }
}
BENCHMARK(BM_LocalLimiterMutex)->Threads(4)->Threads(16)->UseRealTime();

void BM_TokenCountBucketMutex(benchmark::State& state) {
  for (auto _ : state) {
    const int64_t now = timex::NanoTime();
    std::lock_guard lk(limiterMu);
    benchmark::DoNotOptimize(sharedBucket.acquire(now, 1));
  }
}
BENCHMARK(BM_TokenCountBucketMutex)->Threads(4)->Threads(16)->UseRealTime();

stats::Counter counter(kSecond, 60);
std::shared_ptr<stats::Histogram> histogram = *stats::NewHistogram(kSecond, 60, 0, 10000, 0.03);

void BM_CounterAdd(benchmark::State& state) {
  for (auto _ : state) counter.Add(1);
}
BENCHMARK(BM_CounterAdd)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

void BM_HistogramAdd(benchmark::State& state) {
  double v = 1 + state.thread_index();
  for (auto _ : state) {
    histogram->Add(v);
    v = v > 9000 ? 1 : v * 1.7;
  }
}
BENCHMARK(BM_HistogramAdd)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// The anchor: the same ring of slots, each a total and count (or a bin
// array), all under one mutex.
struct LockedRing {
  explicit LockedRing(size_t bins) : bins(bins) {
    for (auto& s : slots) s.bins.assign(bins, 0);
  }
  struct slot {
    int64_t k = -1;
    double sum = 0;
    int64_t n = 0;
    std::vector<int64_t> bins;
  };
  std::mutex mu;
  size_t bins;
  slot slots[61];
  void add(int64_t nowNanos, double v, int64_t bin) {
    const int64_t k = nowNanos / kSecond;
    std::lock_guard lk(mu);
    slot& s = slots[k % 61];
    if (s.k != k) {
      s = slot{k, 0, 0, std::vector<int64_t>(bins, 0)};
    }
    s.sum += v;
    s.n++;
    if (bin >= 0) s.bins[static_cast<size_t>(bin)]++;
  }
};

LockedRing counterRing(0);
LockedRing histogramRing(155);

void BM_LockedRingCounterAdd(benchmark::State& state) {
  for (auto _ : state) counterRing.add(stats::Now().Nano(), 1, -1);
}
BENCHMARK(BM_LockedRingCounterAdd)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

void BM_LockedRingHistogramAdd(benchmark::State& state) {
  const double base = 1 / std::log((1 + 0.03) / (1 - 0.03));
  double v = 1 + state.thread_index();
  for (auto _ : state) {
    const auto bin = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(base * std::log(v))));
    histogramRing.add(stats::Now().Nano(), v, std::min<int64_t>(bin, 154));
    v = v > 9000 ? 1 : v * 1.7;
  }
}
BENCHMARK(BM_LockedRingHistogramAdd)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

}  // namespace
