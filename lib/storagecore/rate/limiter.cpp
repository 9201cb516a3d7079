#include "lib/storagecore/rate/limiter.h"

#include <cmath>

namespace storagecore::rate {

int64_t durationFromTokens(Limit limit, double tokens) {
  double d = (tokens / limit) * 1e9;
  // Checked before the cast: out-of-range conversions are undefined.
  if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

std::string String(AcquireStatus st) {
  switch (st) {
    case AcquireStatusOk: return "AcquireStatusOk";
    case AcquireStatusInsufficient: return "AcquireStatusInsufficient";
    case AcquireStatusOutOfQuota: return "AcquireStatusOutOfQuota";
    case AcquireStatusNoLimit: return "AcquireStatusNoLimit";
  }
  return "AcquireStatus<Unknown>";
}

double tokensFromDuration(Limit limit, int64_t d) {
  const int64_t sec = d / 1000000000;
  const int64_t nsec = d % 1000000000;
  return static_cast<double>(sec) * limit + static_cast<double>(nsec) * limit / 1e9;
}

void LocalLimiter::Set(Limit limit, int64_t burst) {
  limit_ = limit;
  burst_ = burst;
  burstNanos_ = durationFromTokens(limit, static_cast<double>(burst));
  // A burst too large to express in nanoseconds holds as much as time can.
  if (limit > 0 && burst > 0 && burstNanos_ < 0) burstNanos_ = std::numeric_limits<int64_t>::max();
}

std::pair<int64_t, AcquireStatus> LocalLimiter::acquireN(timex::Instant now, int64_t n, int64_t minN, int64_t lowN) {
  if (limit_ == Inf || limit_ <= 0 || n <= 0) return {n, AcquireStatusOk};
  const int64_t t = now.Nano();
  const int64_t needAll = durationFromTokens(limit_, static_cast<double>(n));
  const int64_t needMin = durationFromTokens(limit_, static_cast<double>(minN));
  const int64_t needLow = durationFromTokens(limit_, static_cast<double>(lowN));
  // A request whose time cannot be represented can never be met; granting it
  // would move `last` by a nonsense amount.
  if (needAll < 0) return {0, AcquireStatusOutOfQuota};

  int64_t avail = now.Sub(timex::Instant(last_));
  int64_t base = last_;
  if (avail > burstNanos_) {
    avail = burstNanos_;
    base = now.Add(-burstNanos_).Nano();
  }
  if (avail < needMin) return {0, AcquireStatusOutOfQuota};
  if (avail >= needAll) {
    last_ = timex::Instant(base).Add(needAll).Nano();
    return {n, avail < needLow ? AcquireStatusInsufficient : AcquireStatusOk};
  }
  const auto k = static_cast<int64_t>(tokensFromDuration(limit_, avail));
  if (k <= 0) return {0, AcquireStatusOutOfQuota};
  last_ = t;
  return {k, (k < n || avail < needLow) ? AcquireStatusInsufficient : AcquireStatusOk};
}

}  // namespace storagecore::rate
