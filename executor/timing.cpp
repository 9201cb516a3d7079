#include "executor/timing.h"

#include <charconv>
#include <cstdlib>
#include <string>

#include "bee/timings.h"
#include "lib/platform/duration.h"
#include "lib/platform/format.h"

namespace convoy::executor {

common::RetryConfig Timing::Retry() const {
  common::RetryConfig cfg;
  cfg.RetryInitialBackoff = RetryInitialBackoff;
  cfg.RetryCount = RetryCount;
  return cfg;
}

void Timing::ApplyToEngine() const {
  bee::TransferTimings& t = bee::GlobalTransferTimings();
  if (VerifyRetryBase) t.verifyRetryBase = *VerifyRetryBase;
  if (PartRetryStep) t.partRetryStep = *PartRetryStep;
}

Result<Timing> ParseTiming(std::string_view text) {
  Timing t;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view pair = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return Unexpected(Errorf("timing: %q has no value", std::string(pair)));
    std::string_view name = pair.substr(0, eq);
    std::string_view value = pair.substr(eq + 1);
    if (name == "retry_count") {
      int64_t n = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || p != value.data() + value.size() || n < 0)
        return Unexpected(Errorf("timing: bad retry_count %q", std::string(value)));
      t.RetryCount = n;
      continue;
    }
    if (name == "verify_retry_base" || name == "part_retry_step") {
      auto d = ParseDuration(value);
      if (!d || *d < Duration::zero())
        return Unexpected(Errorf("timing: bad %s %q", std::string(name), std::string(value)));
      (name == "verify_retry_base" ? t.VerifyRetryBase : t.PartRetryStep) = *d;
      continue;
    }
    Duration* slot = nullptr;
    if (name == "report_tick") slot = &t.ReportTick;
    else if (name == "not_ready_sleep") slot = &t.NotReadySleep;
    else if (name == "retry_backoff") slot = &t.RetryInitialBackoff;
    else if (name == "rpc_timeout") slot = &t.RPCTimeout;
    else if (name == "connect_timeout") slot = &t.ConnectTimeout;
    else return Unexpected(Errorf("timing: unknown name %q", std::string(name)));
    auto d = ParseDuration(value);
    if (!d || *d < Duration::zero()) return Unexpected(Errorf("timing: bad %s %q", std::string(name), std::string(value)));
    *slot = *d;
  }
  return t;
}

Timing TimingFromEnv() {
  const char* v = std::getenv(kTimingEnv);
  if (!v) return Timing{};
  auto t = ParseTiming(v);
  return t ? *t : Timing{};
}

}  // namespace convoy::executor
