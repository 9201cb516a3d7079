// The measurements every store call of the Nox v4 operator shares: an attempt
// counter per client call and a timer per operation, both with the tags "op",
// "bucket", "status_code" and "protocol" "noxV4" in that order.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/metrics_client.h"
#include "common/retry.h"
#include "common/status_code.h"
#include "lib/platform/error.h"

namespace convoy::api::noxv4 {

inline constexpr char kCountMetric[] = "operator.api.count";
inline constexpr char kTimerMetric[] = "operator.api.timeConsuming.ms";

// The counter of one client call, with the status of that call's own error.
inline void emitAttempt(const std::string& op, const std::string& bucket, const Error& callErr) {
  if (auto m = common::GetMetricsClientV2()) {
    m->EmitCounter(kCountMetric, 1,
                   {{"op", op}, {"bucket", bucket}, {"status_code", common::GetStatusCodeFromError(callErr)},
                    {"protocol", "noxV4"}});
  }
}

// The counter of a call whose request has no bucket (part listings).
inline void emitAttemptNoBucket(const std::string& op, const Error& callErr) {
  if (auto m = common::GetMetricsClientV2()) {
    m->EmitCounter(kCountMetric, 1,
                   {{"op", op}, {"status_code", common::GetStatusCodeFromError(callErr)}, {"protocol", "noxV4"}});
  }
}

// Emits the operation timer on every way out, with the status of `*last`:
// the last error the operation recorded.
class OpTimer {
 public:
  OpTimer(std::string op, std::string bucket, const Error* last)
      : op_(std::move(op)), bucket_(std::move(bucket)), err_(last), start_(std::chrono::steady_clock::now()) {}
  ~OpTimer() {
    auto m = common::GetMetricsClientV2();
    if (!m) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
    m->EmitTimer(kTimerMetric, static_cast<double>(ms.count()),
                 {{"op", op_}, {"bucket", bucket_}, {"status_code", common::GetStatusCodeFromError(*err_)},
                  {"protocol", "noxV4"}});
  }
  OpTimer(const OpTimer&) = delete;
  OpTimer& operator=(const OpTimer&) = delete;

 private:
  std::string op_;
  std::string bucket_;
  const Error* err_;
  std::chrono::steady_clock::time_point start_;
};

// The request's retry policy, or a single attempt.
inline const common::RetryConfig* retryOf(const std::optional<common::RetryConfig>& r) { return r ? &*r : nullptr; }

}  // namespace convoy::api::noxv4
