#include "lib/tidewheel/look_gate.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tidewheel {

namespace {

using Clock = std::chrono::steady_clock;

// How long the gate stays closed: long against a time slice, short enough
// that looking comes back soon after the machine calms down.
constexpr std::chrono::milliseconds kClosedFor{100};
// A yield this long gave the processor away for a time slice: shorter ones
// only let a thread that was ready run for a moment.
constexpr std::chrono::microseconds kSlice{1000};

std::atomic<int64_t> closedUntil{0};  // steady-clock nanoseconds

int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

}  // namespace

bool LookingPays() { return nowNanos() >= closedUntil.load(std::memory_order_relaxed); }

void YieldTook(std::chrono::nanoseconds took) {
  if (took < kSlice) return;
  closedUntil.store(nowNanos() + std::chrono::duration_cast<std::chrono::nanoseconds>(kClosedFor).count(),
                    std::memory_order_relaxed);
}

}  // namespace tidewheel
