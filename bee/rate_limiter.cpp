#include "bee/rate_limiter.h"

#include <algorithm>
#include <chrono>

#include "lib/platform/format.h"

namespace convoy::bee {

RateLimiter::RateLimiter(double rate, int64_t burst, Clock& clock)
    : rate_(rate), burst_(burst), clock_(clock), tokens_(static_cast<double>(burst)), last_(clock.Now()) {}

void RateLimiter::advanceLocked(TimePoint now) {
  if (now <= last_) return;
  const double secs = std::chrono::duration<double>(now - last_).count();
  tokens_ = std::min(static_cast<double>(burst_), tokens_ + secs * rate_);
  last_ = now;
}

Error RateLimiter::WaitN(const Context& ctx, int64_t n) {
  if (n <= 0) return {};
  if (n > burst_) return Error::New(Sprintf("rate: Wait(n=%d) exceeds limiter's burst %d", n, burst_));
  if (ctx.Done()) return ctx.Err();
  Duration wait{};
  {
    std::lock_guard lk(mu_);
    advanceLocked(clock_.Now());
    tokens_ -= static_cast<double>(n);
    if (tokens_ < 0) {
      wait = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(-tokens_ / rate_));
    }
  }
  if (wait <= Duration::zero()) return {};
  if (clock_.SleepFor(ctx, wait)) return {};
  std::lock_guard lk(mu_);
  advanceLocked(clock_.Now());
  tokens_ = std::min(static_cast<double>(burst_), tokens_ + static_cast<double>(n));
  return ctx.Err();
}

Error RateLimiter::WaitPieces(const Context& ctx, int64_t n) {
  while (n > 0) {
    const int64_t piece = std::min(n, burst_);
    CONVOY_TRY(WaitN(ctx, piece));
    n -= piece;
  }
  return {};
}

}  // namespace convoy::bee
