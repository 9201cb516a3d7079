// The lock-free bucket against the same bucket arithmetic under one mutex,
// from 1 to 16 threads drawing from one bucket.
#include <benchmark/benchmark.h>

#include <mutex>

#include "lib/storagecore/rate/atomic_limiter.h"
#include "lib/storagecore/rate/limiter.h"
#include "lib/storagecore/timex/instant.h"

namespace {

using storagecore::rate::AtomicLimiter;
using storagecore::rate::LocalLimiter;
using storagecore::timex::Instant;

AtomicLimiter& atomicBucket() {
  static AtomicLimiter l(1e12, 1000000000);
  return l;
}

struct MutexBucket {
  std::mutex mu;
  LocalLimiter l;
  MutexBucket() { l.Set(1e12, 1000000000); }
};
MutexBucket& mutexBucket() {
  static MutexBucket b;
  return b;
}

void BM_AtomicLimiterAcquireN(benchmark::State& state) {
  AtomicLimiter& l = atomicBucket();
  for (auto _ : state) {
    auto r = l.AcquireN(Instant(storagecore::timex::UnixNow()), 512, 512, 512);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AtomicLimiterAcquireN)->ThreadRange(1, 16)->UseRealTime();

void BM_MutexBucketAcquireN(benchmark::State& state) {
  MutexBucket& b = mutexBucket();
  for (auto _ : state) {
    const Instant now(storagecore::timex::UnixNow());
    std::lock_guard lk(b.mu);
    auto r = b.l.AcquireN(now, 512, 512, 512);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_MutexBucketAcquireN)->ThreadRange(1, 16)->UseRealTime();

}  // namespace
