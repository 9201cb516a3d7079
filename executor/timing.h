// The waits of the executor's run: report tick, not-ready pause, retry
// back-off of protocol calls and the client's time limits, and the transfer
// engine's re-copy and part waits. Production runs use the defaults; tests
// shrink them.
//
//   executor->timing = executor::TimingFromEnv();     // defaults unless overridden
//
// The test-only environment variable CONVOY_EXECUTOR_TEST_TIMING overrides
// any of them with comma-separated name=value pairs, durations written as
// "200ms", "1.5s", "2m":
//
//   CONVOY_EXECUTOR_TEST_TIMING="report_tick=200ms,not_ready_sleep=50ms,retry_backoff=10ms,retry_count=1,rpc_timeout=2s,connect_timeout=2s"
//
// and the engine's waits: verify_retry_base (before the i-th re-copy of an
// object that failed verification: base x 2^i), part_retry_step (after the
// n-th failure of one part: n x step):
//
//   CONVOY_EXECUTOR_TEST_TIMING="verify_retry_base=10ms,part_retry_step=10ms"
//
// Deployments never set it; a value that does not parse is ignored as a whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/retry.h"
#include "lib/platform/clock.h"
#include "lib/platform/error.h"

namespace convoy::executor {

inline constexpr const char* kTimingEnv = "CONVOY_EXECUTOR_TEST_TIMING";

struct Timing {
  // The report worker's period.
  Duration ReportTick = std::chrono::seconds(60);
  // The pause after the server had no sub-task.
  Duration NotReadySleep = std::chrono::seconds(2);
  // Retries of every protocol call: the first wait and how many retries.
  Duration RetryInitialBackoff = std::chrono::seconds(5);
  int64_t RetryCount = 5;
  // The monitor-service client's time limits for one call and for connecting.
  Duration RPCTimeout = std::chrono::seconds(60);
  Duration ConnectTimeout = std::chrono::seconds(60);
  // The transfer engine's waits; unset keeps the engine's own defaults.
  std::optional<Duration> VerifyRetryBase;
  std::optional<Duration> PartRetryStep;

  // The retry policy of protocol calls.
  common::RetryConfig Retry() const;
  // Hands the engine's waits that are set to the transfer engine; call
  // before the first object is copied.
  void ApplyToEngine() const;
};

// Defaults overridden by the pairs of `text` (see above); an unknown name, a
// missing "=" or a value that does not parse is an error.
Result<Timing> ParseTiming(std::string_view text);

// The defaults, overridden by CONVOY_EXECUTOR_TEST_TIMING when it is set and
// parses.
Timing TimingFromEnv();

}  // namespace convoy::executor
