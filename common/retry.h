// Retrying an operation with exponential back-off:
//
//   Error err = Retry(&cfg, [&] { return client.Put(obj); });
//   Error err = RetryWithDefaultConfig([&] { return monitor.Report(r); }, runCtx);
//
// One attempt, then up to RetryCount more; before retry i the caller's thread
// waits RetryInitialBackoff x 2^i plus a random share below RetryInitialBackoff.
// A context, when given, ends the waits early and stops further attempts.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"

namespace convoy::common {

struct RetryConfig {
  Duration RetryInitialBackoff{};
  // Retries after the first attempt.
  int64_t RetryCount = 0;
  // When set, an error it answers false for is returned without retrying.
  std::function<bool(const Error&)> IfRetryFun;
  bool SkipRetry = false;

  // The RetryCount waits, wait i being RetryInitialBackoff x 2^i plus a random
  // duration in [0, RetryInitialBackoff); saturates instead of overflowing.
  std::vector<Duration> GetRetryIntervals() const;
};

// The wait before retry `i` (counted from 0), as GetRetryIntervals computes it.
Duration RetryInterval(Duration initialBackoff, int64_t i);

// The process-wide default policy: 5 s, 5 retries, no predicate, not skipped.
// Shared: copy it to change anything.
const RetryConfig* GetDefaultRetryConfig();

// Runs `op` under `config` (nullptr: exactly one attempt). Returns none at the
// first success, else the error that ended the retries: at once when SkipRetry
// is set, the error is (or wraps) ErrExecutorCtxCanceled, or IfRetryFun answers
// false; the last attempt's error, unchanged, when all attempts fail. A fault
// thrown by `op` is logged and returned as an error, without further attempts.
// When `ctx` ends during a wait, the retries stop with an error that wraps
// ErrExecutorCtxCanceled and names the last attempt's error.
Error Retry(const RetryConfig* config, const std::function<Error()>& op, const Context& ctx = Background());

// Retry under GetDefaultRetryConfig().
Error RetryWithDefaultConfig(const std::function<Error()>& op, const Context& ctx = Background());

}  // namespace convoy::common
