#include "lib/storagecore/rate/atomic_limiter.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace storagecore::rate {

namespace {

constexpr int64_t kMinInt64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();
// A `last` further than this after now is taken for a clock set back.
constexpr int64_t kClockStepBack = -5000000000;

// Instants and durations wrap instead of overflowing.
int64_t wadd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wsub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

int64_t checkedTrunc(double x) {
  // Checked before the cast: out-of-range conversions are undefined.
  if (!(x > -9223372036854775808.0 && x < 9223372036854775808.0)) return kMinInt64;
  return static_cast<int64_t>(x);
}

Limit fromBits(uint64_t bits) { return std::bit_cast<double>(bits); }
uint64_t toBits(Limit l) { return std::bit_cast<uint64_t>(l); }

// The duration of `burst` tokens. A capacity too large to express in
// nanoseconds holds as much time as an int64 can; left as the unrepresentable
// marker it would make the bucket refuse every request.
int64_t capacityNanos(Limit limit, int64_t burst) {
  int64_t d = durationFromTokens(limit, static_cast<double>(burst));
  if (limit > 0 && burst > 0 && d < 0) d = kMaxInt64;
  return d;
}

}  // namespace

int64_t roundTokens(double x) { return checkedTrunc(x + 0.5); }
int64_t truncTokens(double x) { return checkedTrunc(x); }

// ---- AtomicPacing ----

void AtomicPacing::Set(int64_t maxTokens, rate::Limit limit, int64_t burst) {
  // A capacity that cannot be expressed (a limit of 0) leaves the stage off.
  maxNanos_.store(std::max<int64_t>(durationFromTokens(limit, static_cast<double>(maxTokens)), 0));
  limit_.store(toBits(limit));
  const int64_t b = std::min(maxTokens, burst);
  burst_.store(b);
  burstNanos_.store(capacityNanos(limit, b));
}

rate::Limit AtomicPacing::Limit() const { return fromBits(limit_.load()); }

std::pair<int64_t, AcquireStatus> AtomicPacing::acquireN(timex::Instant now, int64_t need, int64_t least) {
  if (maxNanos_.load() == 0) return {0, AcquireStatusOutOfQuota};
  AcquireStatus status = AcquireStatusOk;
  const int64_t bn = burstNanos_.load();
  const int64_t t = now.Nano();
  for (;;) {
    int64_t pool = nanos_.load();
    int64_t gap = wsub(t, last_.load());
    if (pool < need) {
      status = AcquireStatusInsufficient;
      need = pool;
    }
    if (gap > bn) {
      gap = bn;
    } else if (gap < kClockStepBack) {
      last_.store(wsub(t, bn));
      continue;
    }
    if (gap > pool) gap = pool;
    if (least > gap) return {0, AcquireStatusOutOfQuota};
    if (need <= gap) {
      if (nanos_.compare_exchange_weak(pool, pool - need)) {
        last_.store(t);
        return {need, status};
      }
    } else if (nanos_.compare_exchange_weak(pool, pool - gap)) {
      last_.store(t);
      return {gap, AcquireStatusInsufficient};
    }
  }
}

std::pair<int64_t, AcquireStatus> AtomicPacing::AcquireN(timex::Instant now, int64_t n, int64_t minN) {
  if (maxNanos_.load() == 0) return {0, AcquireStatusOutOfQuota};
  const rate::Limit limit = Limit();
  const int64_t need = durationFromTokens(limit, static_cast<double>(n));
  auto [lent, st] = acquireN(now, need, durationFromTokens(limit, static_cast<double>(minN)));
  if (lent == need) return {n, st};
  return {roundTokens(tokensFromDuration(limit, lent)), st};
}

int64_t AtomicPacing::advance(int64_t d) {
  const int64_t max = maxNanos_.load();
  if (d <= 0 || max == 0) return 0;
  for (;;) {
    int64_t pool = nanos_.load();
    if (pool <= max - d) {
      if (nanos_.compare_exchange_weak(pool, pool + d)) return d;
    } else if (nanos_.compare_exchange_weak(pool, max)) {
      return max - pool;
    }
  }
}

int64_t AtomicPacing::remainNanos() const {
  const int64_t pool = nanos_.load();
  if (pool <= 0) return 0;
  return std::min(burstNanos_.load(), pool);
}

int64_t AtomicPacing::Remain() const {
  if (maxNanos_.load() == 0) return 0;
  const int64_t pool = nanos_.load();
  if (pool <= 0) return 0;
  return roundTokens(tokensFromDuration(Limit(), std::min(burstNanos_.load(), pool)));
}

// ---- AtomicLimiter ----

void AtomicLimiter::Set(rate::Limit limit, int64_t burst) {
  limit_.store(toBits(limit));
  burst_.store(burst);
  burstNanos_.store(capacityNanos(limit, burst));
}

rate::Limit AtomicLimiter::Limit() const { return fromBits(limit_.load()); }

void AtomicLimiter::ConsumeN(int64_t n) {
  last_.fetch_add(durationFromTokens(Limit(), static_cast<double>(n)));
}

void AtomicLimiter::Restore(int64_t n) {
  const rate::Limit limit = Limit();
  if (!(limit > 0) || n <= 0) return;
  const int64_t d = durationFromTokens(limit, static_cast<double>(n));
  // An amount too large to express gives nothing back rather than a `last`
  // moved by the marker value.
  if (d < 0) return;
  int64_t l = last_.load();
  if (d <= l) last_.compare_exchange_strong(l, l - d);
}

int64_t AtomicLimiter::Remain(timex::Instant now) const {
  const rate::Limit limit = Limit();
  if (limit <= 0) return kMaxInt64;
  const int64_t l = last_.load();
  if (now.Nano() <= l) return 0;
  const int64_t content = wsub(now.Nano(), l);
  if (content >= burstNanos_.load()) return burst_.load() + pacing_.Remain();
  return truncTokens(tokensFromDuration(limit, content)) + pacing_.Remain();
}

int64_t AtomicLimiter::Until(timex::Instant now) {
  int64_t l = last_.load();
  const int64_t content = wsub(now.Nano(), l);
  const int64_t bn = burstNanos_.load();
  if (content > bn) {
    if (last_.compare_exchange_strong(l, wsub(now.Nano(), bn))) return -bn;
    return wsub(l, now.Nano());  // `l` now holds the fresh value
  }
  return wsub(l, now.Nano());
}

void AtomicLimiter::pick(int64_t overflow) {
  if (overflow <= 0) return;
  overflow -= pacing_.advance(overflow);
  if (nextStage_ != nullptr && overflow > 0) nextStage_->advance(overflow);
}

std::pair<int64_t, AcquireStatus> AtomicLimiter::AcquireN(timex::Instant now, int64_t n, int64_t minN, int64_t lowN,
                                                          std::initializer_list<AcquireOption> opts) {
  const rate::Limit limit = Limit();
  if (limit <= 0 || n <= 0) return {n, AcquireStatusOk};
  const bool pacingAllowed = opts.size() == 0 || opts.begin()->pacing != Pacing::Forbid;
  const int64_t need = durationFromTokens(limit, static_cast<double>(n));
  const int64_t least = durationFromTokens(limit, static_cast<double>(minN));
  const int64_t bn = burstNanos_.load();
  if (need < 0) return {0, AcquireStatusOutOfQuota};
  const int64_t t = now.Nano();

  for (;;) {
    int64_t l = last_.load();
    int64_t base = std::max<int64_t>(l, 0);
    int64_t content = wsub(t, base);
    int64_t overflow = 0;
    if (content > bn) {
      overflow = content - bn;
      content = bn;
      base = wsub(t, bn);
    } else if (content < kClockStepBack) {
      last_.store(wsub(t, bn));  // the clock went back: start full
      continue;
    }

    if (content < least) {
      if (!pacingAllowed) return {0, AcquireStatusOutOfQuota};
      const int64_t avail = roundTokens(tokensFromDuration(limit, content));
      const int64_t rest = n - avail;
      if (rest > 0) {
        auto [lent, st] = pacing_.AcquireN(now, rest, minN - avail);
        if (st == AcquireStatusOutOfQuota) return {0, AcquireStatusOutOfQuota};
        last_.fetch_add(content);
        const int64_t granted = avail + lent;
        if (granted < n) return {granted, AcquireStatusInsufficient};
        return {granted, lowN >= avail + pacing_.Remain() ? AcquireStatusInsufficient : AcquireStatusOk};
      }
      if (content + pacing_.remainNanos() < least) return {0, AcquireStatusOutOfQuota};
    }

    if (content >= need) {
      if (!last_.compare_exchange_weak(l, wadd(base, need))) continue;
      pick(overflow);
      const int64_t tok = roundTokens(tokensFromDuration(limit, content));
      const int64_t r = pacingAllowed ? pacing_.Remain() : 0;
      return {n, lowN >= tok + r ? AcquireStatusInsufficient : AcquireStatusOk};
    }

    if (!last_.compare_exchange_weak(l, t)) continue;
    pick(overflow);
    const int64_t tok = roundTokens(tokensFromDuration(limit, content));
    int64_t granted = tok;
    if (pacingAllowed && n - tok > 0) granted += pacing_.AcquireN(now, n - tok, 1).first;
    if (granted == 0) return {0, AcquireStatusOutOfQuota};
    if (granted < n) return {granted, AcquireStatusInsufficient};
    return {granted, lowN >= tok + (pacingAllowed ? pacing_.Remain() : 0) ? AcquireStatusInsufficient
                                                                          : AcquireStatusOk};
  }
}

}  // namespace storagecore::rate
