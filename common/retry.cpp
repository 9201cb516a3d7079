#include "common/retry.h"

#include <chrono>
#include <limits>
#include <random>
#include <string>

#include "common/errors.h"
#include "common/foundation_log.h"
#include "common/recover.h"
#include "lib/platform/format.h"

namespace convoy::common {

namespace {

std::mt19937_64& rng() {
  thread_local std::mt19937_64 gen{std::random_device{}() ^
                                   static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  return gen;
}

// Runs one attempt; a thrown fault becomes an error (and is logged with the stack).
Error runGuarded(const std::function<Error()>& op, bool& faulted) {
  try {
    return op();
  } catch (...) {
    CaughtFault fault = DescribeCurrentException();
    faulted = true;
    foundationLog(FoundationLogLevel::Error, "Retry panic: %v, stack: %s", fault.what, fault.stack);
    return Error::New(Sprintf("Retry panic: %v", fault.what));
  }
}

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

Duration RetryInterval(Duration initialBackoff, int64_t i) {
  using Rep = Duration::rep;
  constexpr Rep kMax = std::numeric_limits<Rep>::max();
  Rep base = initialBackoff.count();
  if (base <= 0 || i < 0) return Duration::zero();
  // base x 2^i, saturated.
  Rep scaled = base;
  if (i >= 63 || base > (kMax >> i)) {
    scaled = kMax;
  } else {
    scaled = base << i;
  }
  Rep jitter = std::uniform_int_distribution<Rep>(0, base - 1)(rng());
  if (scaled > kMax - jitter) return Duration(kMax);
  return Duration(scaled + jitter);
}

std::vector<Duration> RetryConfig::GetRetryIntervals() const {
  std::vector<Duration> waits;
  if (RetryCount <= 0) return waits;
  waits.reserve(static_cast<size_t>(std::min<int64_t>(RetryCount, 64)));
  for (int64_t i = 0; i < RetryCount; ++i) waits.push_back(RetryInterval(RetryInitialBackoff, i));
  return waits;
}

const RetryConfig* GetDefaultRetryConfig() {
  static const RetryConfig config{std::chrono::seconds(5), 5, nullptr, false};
  return &config;
}

Error Retry(const RetryConfig* config, const std::function<Error()>& op, const Context& ctx) {
  bool faulted = false;
  Error err = runGuarded(op, faulted);
  for (int64_t i = 0;; ++i) {
    if (!err || faulted || config == nullptr || config->SkipRetry) return err;
    if (Is(err, ErrExecutorCtxCanceled)) {
      foundationLog(FoundationLogLevel::Warn, "abort retry, %s", err);
      return err;
    }
    if (config->IfRetryFun && !config->IfRetryFun(err)) return err;
    if (i >= config->RetryCount) return err;

    Duration wait = RetryInterval(config->RetryInitialBackoff, i);
    foundationLog(FoundationLogLevel::Debug, "failed, next retry will start after %vs, err: %v", seconds(wait), err);
    if (!ctx.GetClock().SleepFor(ctx, wait)) {
      foundationLog(FoundationLogLevel::Warn, "abort retry, %s", err);
      return Errorf("retry canceled, last err: %v: %w", err, ErrExecutorCtxCanceled);
    }
    err = runGuarded(op, faulted);
  }
}

Error RetryWithDefaultConfig(const std::function<Error()>& op, const Context& ctx) {
  return Retry(GetDefaultRetryConfig(), op, ctx);
}

}  // namespace convoy::common
