#include "lib/storagecore/stats/clock.h"

#include <time.h>

#include <atomic>
#include <mutex>

#include "lib/storagecore/v3wrapper/wrapper.h"

namespace storagecore::stats {

namespace {
std::once_flag once;
std::atomic<int64_t> offset{0};

v3wrapper::Metric& estimatorSlot() {
  static v3wrapper::Metric m;
  return m;
}
}  // namespace

const v3wrapper::Metric& EstimatorMetric() {
  Init();
  return estimatorSlot();
}

void Init() {
  std::call_once(once, [] {
    estimatorSlot() = v3wrapper::NewNoopClient()->NewMetric("noop.estimator", {"name"});
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const int64_t wall = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    offset.store(wall - timex::NanoTime(), std::memory_order_release);
  });
}

int64_t ClockOffset() {
  Init();
  return offset.load(std::memory_order_acquire);
}

timex::Instant Now() { return timex::Now().Add(ClockOffset()); }

}  // namespace storagecore::stats
