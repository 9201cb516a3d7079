// A lock-free token bucket shared by any number of workers, with an optional
// pacing reservoir behind it that keeps the time a full bucket would lose and
// lends it out again at a bounded pace. Every field is one 64-bit atomic word.
//
//   rate::AtomicLimiter l(1000, 1000);          // 1000 tokens/s, burst 1000
//   auto [got, st] = l.AcquireN(timex::Instant(timex::UnixNow()), n, n, n);
//   if (st == rate::AcquireStatusOutOfQuota) { /* nothing taken */ }
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "lib/storagecore/rate/limiter.h"
#include "lib/storagecore/timex/instant.h"

namespace storagecore::rate {

struct State {
  rate::Limit Limit = 0;
  int64_t Burst = 0;
  timex::Instant Last;
};

// One stage of a chain of limiters. A stage only ever receives the overflow
// of the stage before it.
class Acquirer {
 public:
  virtual ~Acquirer() = default;
  // Takes `d` nanoseconds of overflow from the previous stage.
  virtual void advance(int64_t d) = 0;
};

// `x` + 0.5 truncated toward zero; the most negative value when that is not
// representable.
int64_t roundTokens(double x);
// `x` truncated toward zero, likewise.
int64_t truncTokens(double x);

// The reservoir stage. Off (everything reports nothing stored) until `Set`
// gives it a capacity.
class alignas(64) AtomicPacing {
 public:
  void Set(int64_t maxTokens, rate::Limit limit, int64_t burst);
  int64_t Burst() const { return burst_.load(); }
  rate::Limit Limit() const;
  void Reset(timex::Instant now) { last_.store(now.Nano()); }
  // Lends up to `n` tokens, at least `minN`.
  std::pair<int64_t, AcquireStatus> AcquireN(timex::Instant now, int64_t n, int64_t minN);
  // The same in nanoseconds of stored time.
  std::pair<int64_t, AcquireStatus> acquireN(timex::Instant now, int64_t need, int64_t least);
  // Stores up to `d` nanoseconds; returns how much was stored.
  int64_t advance(int64_t d);
  int64_t remainNanos() const;
  int64_t Remain() const;

 private:
  std::atomic<int64_t> maxNanos_{0};
  std::atomic<int64_t> nanos_{0};
  std::atomic<uint64_t> limit_{0};
  std::atomic<int64_t> burst_{0};
  std::atomic<int64_t> burstNanos_{0};
  std::atomic<int64_t> last_{0};
  int64_t pad_[2] = {0, 0};
};

class alignas(64) AtomicLimiter : public Acquirer {
 public:
  AtomicLimiter() = default;
  AtomicLimiter(rate::Limit limit, int64_t burst) { Set(limit, burst); }
  AtomicLimiter(const AtomicLimiter&) = delete;
  AtomicLimiter& operator=(const AtomicLimiter&) = delete;

  // Changes rate and capacity; the bucket's content is re-read at the new
  // rate and capped at the new capacity.
  void Set(rate::Limit limit, int64_t burst);
  void SetPacing(int64_t maxTokens, rate::Limit limit, int64_t burst) { pacing_.Set(maxTokens, limit, burst); }
  // Empties the bucket at `now`.
  void Reset(timex::Instant now) { last_.store(now.Nano()); }
  // Gives `n` tokens back (best effort: one attempt).
  void Restore(int64_t n);
  // Takes `n` tokens unconditionally (may leave debt); needs a positive limit.
  void ConsumeN(int64_t n);

  int64_t Burst() const { return burst_.load(); }
  rate::Limit Limit() const;
  rate::State State() const { return {Limit(), burst_.load(), timex::Instant(last_.load())}; }
  // Tokens in the bucket (and reservoir) at `now`; the largest value without
  // a positive limit.
  int64_t Remain(timex::Instant now) const;
  // Negative: how long the bucket has been filling; positive: how long the
  // debt still lasts.
  int64_t Until(timex::Instant now);

  // Takes `n` tokens at `now`, at least `minN`; a grant when the bucket held
  // at most `lowN` tokens is marked insufficient. Never blocks.
  std::pair<int64_t, AcquireStatus> AcquireN(timex::Instant now, int64_t n, int64_t minN, int64_t lowN,
                                             std::initializer_list<AcquireOption> opts = {});

  // A bucket used as a later stage drops the overflow handed to it.
  void advance(int64_t) override {}

  const AtomicPacing& pacing() const { return pacing_; }

 private:
  void pick(int64_t overflow);

  std::atomic<int64_t> last_{0};
  std::atomic<uint64_t> limit_{0};
  std::atomic<int64_t> burst_{0};
  std::atomic<int64_t> burstNanos_{0};
  Acquirer* nextStage_ = nullptr;
  AtomicPacing pacing_;
};

static_assert(sizeof(AtomicPacing) == 64);
static_assert(sizeof(AtomicLimiter) == 128);

}  // namespace storagecore::rate
