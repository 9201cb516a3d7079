// The waits of the transfer engine as settings, so tests shrink seconds to
// milliseconds without touching code.
//
//   GlobalTransferTimings().verifyRetryBase = std::chrono::milliseconds(10);
#pragma once

#include <chrono>
#include <cstdint>

#include "lib/platform/clock.h"

namespace convoy::bee {

struct TransferTimings {
  // Before repeat i of an object whose copy failed verification: base x 2^i
  // plus a random share below base.
  std::chrono::nanoseconds verifyRetryBase = std::chrono::seconds(10);
  int64_t verifyRetries = 5;
  // After the n-th failure of one part of a multipart flow: n x step.
  std::chrono::nanoseconds partRetryStep = std::chrono::seconds(10);
  // The clock of every wait (bandwidth, objects per second, quota, retries).
  Clock* clock = &RealClock();
};

// Set before the first object is copied; read by every worker afterwards.
TransferTimings& GlobalTransferTimings();

}  // namespace convoy::bee
