// The statistics' clock: monotonic instants counted from the Unix epoch, so
// that time slots fall on multiples of their interval.
#pragma once

#include <cstdint>

#include "lib/storagecore/timex/instant.h"

namespace storagecore {

namespace v3wrapper {
class Metric;
}

namespace stats {

// The default metric of the executor's estimator: a metric of the no-op
// client named "noop.estimator" with the tag key "name".
const v3wrapper::Metric& EstimatorMetric();

// Makes the estimator's metric and fixes the clock offset (wall-clock Unix
// time minus the monotonic reading);
// idempotent, and run by the first `Now` if nobody ran it before.
void Init();
// Unix-epoch nanoseconds, monotonic: later wall-clock changes do not reach it.
timex::Instant Now();
// What `Now` adds to the monotonic reading; tests place a manual source with it.
int64_t ClockOffset();

// Milliseconds to seconds.
inline double toSeconds(int64_t ms) { return static_cast<double>(ms) / 1000.0; }

}  // namespace stats
}  // namespace storagecore
