// A token bucket for one owner that keeps its whole state in one instant: the
// point up to which its credit has been spent. No timer, no refill, no lock.
//
//   rate::LocalLimiter l;
//   l.Set(10, 10);                 // 10 tokens a second, at most 10 at once
//   l.Reset(timex::Now());         // empty now
//   auto [got, st] = l.AcquireN(timex::Now(), 5, 1, 0);
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "lib/storagecore/timex/instant.h"

namespace storagecore::rate {

// Tokens per second; not greater than 0, or the largest double, is no limit.
using Limit = double;
inline constexpr Limit Inf = std::numeric_limits<double>::max();

enum AcquireStatus : int32_t {
  AcquireStatusOk = 0,
  AcquireStatusInsufficient = 1,
  AcquireStatusOutOfQuota = 2,
  AcquireStatusNoLimit = 3,
};

// Whether a take may borrow from a bucket's pacing reservoir; the values are
// the quota protocol's.
enum class Pacing : int32_t { Allow = 0, Forbid = 1 };

// A per-call option. `LocalLimiter` ignores it; `AtomicLimiter` reads the
// first one passed.
struct AcquireOption {
  rate::Pacing pacing = rate::Pacing::Allow;
};

// "AcquireStatusOk", …; "AcquireStatus<Unknown>" for any other code.
std::string String(AcquireStatus st);

// Nanoseconds to earn `tokens` at `limit`, truncated toward zero; the most
// negative value when that is not representable (overflow, or a quotient
// that is infinite or not a number).
int64_t durationFromTokens(Limit limit, double tokens);
// Tokens earned in `d` nanoseconds at `limit`.
double tokensFromDuration(Limit limit, int64_t d);

class LocalLimiter {
 public:
  void Set(Limit limit, int64_t burst);
  // Empties the bucket at `now`.
  void Reset(timex::Instant now) { last_ = now.Nano(); }
  // Takes up to `n` tokens at `now`; `minN` is the least the caller accepts
  // and `lowN` the low-water count below which a grant is marked insufficient.
  template <typename... Opts>
  std::pair<int64_t, AcquireStatus> AcquireN(timex::Instant now, int64_t n, int64_t minN, int64_t lowN,
                                             const Opts&...) {
    return acquireN(now, n, minN, lowN);
  }

  int64_t last() const { return last_; }
  Limit limit() const { return limit_; }
  int64_t burst() const { return burst_; }
  int64_t burstNanos() const { return burstNanos_; }

 private:
  std::pair<int64_t, AcquireStatus> acquireN(timex::Instant now, int64_t n, int64_t minN, int64_t lowN);

  int64_t last_ = 0;
  Limit limit_ = 0;
  int64_t burst_ = 0;
  int64_t burstNanos_ = 0;
};

}  // namespace storagecore::rate
