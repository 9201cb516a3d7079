#include "lib/storagecore/timex/instant.h"

#include <time.h>

namespace storagecore::timex {

namespace {
std::atomic<Source*> source{nullptr};
std::atomic<Source*> wallSource{nullptr};
}  // namespace

Source* SetSource(Source* s) { return source.exchange(s, std::memory_order_acq_rel); }

int64_t NanoTime() {
  if (Source* s = source.load(std::memory_order_acquire)) return s->NanoTime();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

Source* SetWallSource(Source* s) { return wallSource.exchange(s, std::memory_order_acq_rel); }

int64_t UnixNow() {
  if (Source* s = wallSource.load(std::memory_order_acquire)) return s->NanoTime();
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace storagecore::timex
