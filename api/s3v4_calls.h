// The measurements every S3 call of the S3 operator shares: an attempt
// counter per S3 call and a timer per operation, both with ordered tags.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/metrics_client.h"
#include "common/retry.h"
#include "common/status_code.h"
#include "lib/platform/error.h"

namespace convoy::api::s3v4 {

inline constexpr char kCountMetric[] = "operator.api.count";
inline constexpr char kTimerMetric[] = "operator.api.timeConsuming.ms";

inline void emitCounter(const common::MetricTags& tags) {
  if (auto m = common::GetMetricsClientV2()) m->EmitCounter(kCountMetric, 1, tags);
}

// "op", "bucket", "status_code", "protocol" "s3".
inline void emitAttempt(const std::string& op, const std::string& bucket, const std::string& statusCode) {
  emitCounter({{"op", op}, {"bucket", bucket}, {"status_code", statusCode}, {"protocol", "s3"}});
}

// Emits the operation timer on every way out, with the status of `*finalErr`.
class OpTimer {
 public:
  OpTimer(std::string op, std::string bucket, const Error* finalErr)
      : op_(std::move(op)), bucket_(std::move(bucket)), err_(finalErr), start_(std::chrono::steady_clock::now()) {}
  ~OpTimer() {
    auto m = common::GetMetricsClientV2();
    if (!m) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
    m->EmitTimer(kTimerMetric, static_cast<double>(ms.count()),
                 {{"op", op_}, {"bucket", bucket_}, {"status_code", common::GetStatusCodeFromError(*err_)},
                  {"protocol", "s3"}});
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

}  // namespace convoy::api::s3v4
