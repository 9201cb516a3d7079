// A clock on which every wait passes at once while its time moves on by the
// wait: code that sleeps through long rate-limit or retry waits runs in
// milliseconds, and the clock's time says how long it would have waited.
//
//   harness::SkipClock clock;
//   clock.SleepFor(ctx, std::chrono::seconds(10));   // returns at once
//   clock.Slept();                                    // 10 s
#pragma once

#include <atomic>
#include <memory>

#include "lib/platform/clock.h"

namespace convoy::tests::harness {

class SkipClock : public Clock {
 public:
  TimePoint Now() const override { return TimePoint(Duration(now_.load())); }
  std::shared_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) override {
    if (d > Duration::zero()) {
      now_ += d.count();
      slept_ += d.count();
    }
    return RealClock().AfterFunc(Duration::zero(), std::move(fn));
  }
  Duration Slept() const { return Duration(slept_.load()); }

 private:
  std::atomic<int64_t> now_{1'700'000'000'000'000'000};
  std::atomic<int64_t> slept_{0};
};

}  // namespace convoy::tests::harness
