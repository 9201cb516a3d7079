// Test helper: the statistics' clock on a manual source, set in Unix time.
#pragma once

#include <cstdint>

#include "lib/storagecore/stats/clock.h"
#include "lib/storagecore/timex/instant.h"

namespace storagecore::stats::testing {

class ManualUnixClock {
 public:
  explicit ManualUnixClock(int64_t unixNanos) : prev_(timex::SetSource(&src_)) { Set(unixNanos); }
  ~ManualUnixClock() { timex::SetSource(prev_); }
  ManualUnixClock(const ManualUnixClock&) = delete;
  ManualUnixClock& operator=(const ManualUnixClock&) = delete;

  void Set(int64_t unixNanos) { src_.Set(unixNanos - ClockOffset()); }
  void Advance(int64_t d) { src_.Advance(d); }

 private:
  timex::ManualSource src_;
  timex::Source* prev_;
};

inline constexpr int64_t kMs = 1000000;
inline constexpr int64_t kSec = 1000000000;
// An instant on a whole second, so slots line up with the test's steps.
inline constexpr int64_t kT = 1700000000 * kSec;

}  // namespace storagecore::stats::testing
