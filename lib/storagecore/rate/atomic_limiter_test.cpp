#include "lib/storagecore/rate/atomic_limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace storagecore::rate {
namespace {

using timex::Instant;
constexpr int64_t kMs = 1000000;
constexpr int64_t kSec = 1000000000;
constexpr int64_t T = 1700000000 * kSec;  // a wall-clock instant

struct Step {
  int64_t at;
  int64_t n, minN, lowN;
  bool forbid;
  int64_t wantGot;
  AcquireStatus wantSt;
};

void runSteps(AtomicLimiter& l, const std::vector<Step>& steps, const char* name) {
  for (size_t i = 0; i < steps.size(); i++) {
    const Step& s = steps[i];
    auto [got, st] = s.forbid ? l.AcquireN(Instant(s.at), s.n, s.minN, s.lowN, {{Pacing::Forbid}})
                              : l.AcquireN(Instant(s.at), s.n, s.minN, s.lowN);
    EXPECT_EQ(got, s.wantGot) << name << " step " << i;
    EXPECT_EQ(st, s.wantSt) << name << " step " << i << ": " << String(st);
  }
}

TEST(AtomicLimiterTest, Scenarios) {
  struct Case {
    const char* name;
    Limit limit;
    int64_t burst;
    int64_t resetAt;  // -1: a new bucket, `last` 0
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"new bucket all-or-nothing at the low-water mark", 10, 10, -1,
       {{T, 10, 10, 10, false, 10, AcquireStatusInsufficient}, {T, 10, 10, 10, false, 0, AcquireStatusOutOfQuota}}},
      {"new bucket above the low-water mark", 10, 10, -1, {{T, 4, 4, 4, false, 4, AcquireStatusOk}}},
      {"partial content rounded", 10, 10, T,
       {{T + 550 * kMs, 10, 1, 0, false, 6, AcquireStatusInsufficient},
        {T + 550 * kMs, 1, 1, 0, false, 0, AcquireStatusOutOfQuota}}},
      {"fewer than min with pacing forbidden", 10, 10, T, {{T + 50 * kMs, 3, 2, 0, true, 0, AcquireStatusOutOfQuota}}},
      {"fewer than min, pacing off", 10, 10, T, {{T + 50 * kMs, 3, 2, 0, false, 0, AcquireStatusOutOfQuota}}},
      {"clock back 6 s refills", 10, 10, T,
       {{T - 6 * kSec, 10, 10, 0, false, 10, AcquireStatusOk}}},
      {"clock back 3 s is debt", 10, 10, T,
       {{T - 3 * kSec, 1, 1, 0, false, 0, AcquireStatusOutOfQuota},
        {T - 1 * kSec, 1, 1, 0, false, 0, AcquireStatusOutOfQuota},
        {T, 1, 1, 0, false, 0, AcquireStatusOutOfQuota},
        {T + 100 * kMs, 1, 1, 0, false, 1, AcquireStatusOk}}},
      {"no limit at 0", 0, 10, T, {{T, 7, 7, 7, false, 7, AcquireStatusOk}}},
      {"no limit when negative", -1, 10, T, {{T, 7, 7, 7, false, 7, AcquireStatusOk}}},
      {"non-positive n comes back", 10, 10, T, {{T, -3, 1, 1, false, -3, AcquireStatusOk}}},
      {"not-a-number limit", std::nan(""), 10, T, {{T + kSec, 1, 1, 0, false, 0, AcquireStatusOutOfQuota}}},
      {"credit beyond the burst is lost", 10, 10, T - 50 * kSec,
       {{T, 10, 10, 0, false, 10, AcquireStatusOk}, {T, 1, 1, 0, false, 0, AcquireStatusOutOfQuota}}},
      {"capacity too large for nanoseconds still grants", 1, int64_t{1} << 40, -1,
       {{T, 1000, 1000, 0, false, 1000, AcquireStatusOk}}},
  };
  for (const Case& c : cases) {
    AtomicLimiter l(c.limit, c.burst);
    if (c.resetAt >= 0) l.Reset(Instant(c.resetAt));
    runSteps(l, c.steps, c.name);
  }
}

TEST(AtomicLimiterTest, StateRemainUntilAndSet) {
  AtomicLimiter l(10, 10);
  l.Reset(Instant(T));
  EXPECT_EQ(l.State().Last.Nano(), T);
  EXPECT_EQ(l.Remain(Instant(T - kSec)), 0);
  EXPECT_EQ(l.Remain(Instant(T + 350 * kMs)), 3);  // truncated
  EXPECT_EQ(l.Remain(Instant(T + 5 * kSec)), 10);
  EXPECT_EQ(l.Until(Instant(T + 300 * kMs)), -300 * kMs);
  EXPECT_EQ(l.Until(Instant(T + 5 * kSec)), -kSec);  // caps the content
  EXPECT_EQ(l.State().Last.Nano(), T + 4 * kSec);

  // A lower capacity caps the next grant; `last` is left alone, so a raise
  // gives an idle bucket the new burst at once.
  l.Set(10, 4);
  EXPECT_EQ(l.AcquireN(Instant(T + 10 * kSec), 10, 1, 0).first, 4);
  l.Set(10, 20);
  EXPECT_EQ(l.AcquireN(Instant(T + 20 * kSec), 20, 20, 0).first, 20);

  AtomicLimiter none(0, 10);
  EXPECT_EQ(none.Remain(Instant(T)), std::numeric_limits<int64_t>::max());

  // Restore gives back only what does not move `last` below 0.
  AtomicLimiter r(10, 10);
  r.Reset(Instant(T));
  r.Restore(5);
  EXPECT_EQ(r.State().Last.Nano(), T - 500 * kMs);
  r.Restore(int64_t{1} << 62);  // not representable: nothing given back
  EXPECT_EQ(r.State().Last.Nano(), T - 500 * kMs);
  r.ConsumeN(10);
  EXPECT_EQ(r.State().Last.Nano(), T + 500 * kMs);
}

TEST(AtomicLimiterTest, StatusText) {
  EXPECT_EQ(String(AcquireStatusOk), "AcquireStatusOk");
  EXPECT_EQ(String(AcquireStatusInsufficient), "AcquireStatusInsufficient");
  EXPECT_EQ(String(AcquireStatusOutOfQuota), "AcquireStatusOutOfQuota");
  EXPECT_EQ(String(AcquireStatusNoLimit), "AcquireStatusNoLimit");
  EXPECT_EQ(String(static_cast<AcquireStatus>(4)), "AcquireStatus<Unknown>");
}

TEST(AtomicPacingTest, OffStageStoresNothing) {
  AtomicPacing p;
  EXPECT_EQ(p.AcquireN(Instant(T), 5, 1), std::make_pair(int64_t{0}, AcquireStatusOutOfQuota));
  EXPECT_EQ(p.Remain(), 0);
  EXPECT_EQ(p.remainNanos(), 0);
  EXPECT_EQ(p.advance(kSec), 0);
  p.Set(10, 0, 10);  // a capacity that cannot be expressed keeps it off
  EXPECT_EQ(p.advance(kSec), 0);
}

TEST(AtomicPacingTest, StoresOverflowAndLendsAtItsPace) {
  AtomicLimiter l(10, 10);
  l.SetPacing(20, 10, 5);  // reservoir of 2 s, lends at most 0.5 s a take
  l.Reset(Instant(T));
  // 3 s idle: 1 s fills the bucket, 2 s overflow into the reservoir.
  EXPECT_EQ(l.AcquireN(Instant(T + 3 * kSec), 10, 10, 0), std::make_pair(int64_t{10}, AcquireStatusOk));
  EXPECT_EQ(l.pacing().remainNanos(), 500 * kMs);
  EXPECT_EQ(l.pacing().Remain(), 5);
  // The bucket is empty; the reservoir lends up to the time since its last
  // take (never taken: capped at its burst).
  auto [got, st] = l.AcquireN(Instant(T + 3 * kSec), 3, 1, 0);
  EXPECT_EQ(got, 3);
  EXPECT_EQ(st, AcquireStatusOk);
  // Forbidden pacing does not touch it.
  EXPECT_EQ(l.AcquireN(Instant(T + 3 * kSec), 3, 1, 0, {{Pacing::Forbid}}).second, AcquireStatusOutOfQuota);
  // Same instant: no time elapsed since the last take, nothing lent.
  EXPECT_EQ(l.AcquireN(Instant(T + 3 * kSec), 3, 1, 0).second, AcquireStatusOutOfQuota);
  // Advance caps at the capacity.
  AtomicPacing p;
  p.Set(10, 10, 10);
  EXPECT_EQ(p.advance(600 * kMs), 600 * kMs);
  EXPECT_EQ(p.advance(600 * kMs), 400 * kMs);
}

// Many workers on one bucket never get more than burst + rate × elapsed.
TEST(AtomicLimiterTest, ConcurrentTakesStayWithinTheRate) {
  constexpr Limit kLimit = 100000;
  constexpr int64_t kBurst = 1000;
  AtomicLimiter l(kLimit, kBurst);
  const int64_t start = timex::UnixNow();
  l.Reset(Instant(start));
  std::atomic<int64_t> granted{0};
  std::atomic<int64_t> latest{start};
  std::vector<std::jthread> workers;
  for (int w = 0; w < 16; w++) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 20000; i++) {
        const int64_t n = 1 + (i + w) % 7;
        const int64_t now = timex::UnixNow();
        auto [got, st] = l.AcquireN(Instant(now), n, n, n);
        if (got != 0 && got != n) ADD_FAILURE() << "all-or-nothing gave " << got;
        granted.fetch_add(got);
        int64_t seen = latest.load();
        while (seen < now && !latest.compare_exchange_weak(seen, now)) {
        }
      }
    });
  }
  workers.clear();
  const double bound = kBurst + kLimit * static_cast<double>(latest.load() - start) / 1e9;
  EXPECT_LE(static_cast<double>(granted.load()), bound + 1);
  EXPECT_GT(granted.load(), 0);
}

}  // namespace
}  // namespace storagecore::rate
