#include "lib/storagecore/rate/limiter.h"

#include <gtest/gtest.h>

#include <random>

namespace storagecore::rate {
namespace {

using timex::Instant;
constexpr int64_t kMs = 1000000;
constexpr int64_t kSec = 1000000000;

TEST(LimitTest, Conversions) {
  EXPECT_EQ(durationFromTokens(3, 1), 333333333);
  EXPECT_DOUBLE_EQ(tokensFromDuration(3, 1500 * kMs), 4.5);
  const int64_t most = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(durationFromTokens(0, 1), most);        // infinite quotient
  EXPECT_EQ(durationFromTokens(1e-300, 1e10), most);  // overflow
  EXPECT_EQ(durationFromTokens(std::nan(""), 1), most);
  EXPECT_EQ(durationFromTokens(10, -1), -100 * kMs);
}

TEST(LocalLimiterTest, Scenarios) {
  struct Step {
    int64_t at;  // nanoseconds
    int64_t n, minN, lowN;
    int64_t wantGot;
    AcquireStatus wantSt;
    int64_t wantLast;
  };
  struct Case {
    const char* name;
    Limit limit;
    int64_t burst;
    int64_t resetAt;  // -1: no Reset
    std::vector<Step> steps;
  };
  const int64_t T = 50 * kSec;
  const std::vector<Case> cases = {
      {"full bucket without reset", 10, 10, -1, {{T, 10, 1, 1, 10, AcquireStatusOk, T}}},
      {"empty after reset, one token after 100ms",
       10, 10, T,
       {{T, 1, 1, 1, 0, AcquireStatusOutOfQuota, T}, {T + 100 * kMs, 1, 1, 1, 1, AcquireStatusOk, T + 100 * kMs}}},
      {"partial grant forfeits the fraction", 10, 10, T - 250 * kMs, {{T, 5, 1, 0, 2, AcquireStatusInsufficient, T}}},
      {"less than one token refused even with minN 0",
       10, 10, T - 50 * kMs,
       {{T, 5, 0, 0, 0, AcquireStatusOutOfQuota, T - 50 * kMs}}},
      {"full grant below the low-water mark",
       10, 10, T - 500 * kMs,
       {{T, 2, 1, 8, 2, AcquireStatusInsufficient, T - 300 * kMs}}},
      {"equality is enough", 10, 10, T - 200 * kMs, {{T, 2, 2, 0, 2, AcquireStatusOk, T}}},
      {"credit beyond the burst is forfeited",
       10, 10, T - 5 * kSec,
       {{T, 10, 10, 0, 10, AcquireStatusOk, T}, {T, 1, 1, 0, 0, AcquireStatusOutOfQuota, T}}},
      {"instant before last is refused", 10, 10, T, {{T - kSec, 1, 0, 0, 0, AcquireStatusOutOfQuota, T}}},
      {"no limit at 0", 0, 10, T, {{T, 7, 7, 7, 7, AcquireStatusOk, T}}},
      {"no limit when negative", -1, 10, T, {{T, 7, 7, 7, 7, AcquireStatusOk, T}}},
      {"no limit at the largest double", Inf, 10, T, {{T, 7, 7, 7, 7, AcquireStatusOk, T}}},
      {"non-positive n comes back", 10, 10, T, {{T, -3, 1, 1, -3, AcquireStatusOk, T}}},
      {"unrepresentable request refused", 1e-300, 1, 0,
       {{T, 1, 1, 0, 0, AcquireStatusOutOfQuota, 0}, {T, 1000, 1, 0, 0, AcquireStatusOutOfQuota, 0}}},
  };
  for (const auto& c : cases) {
    LocalLimiter l;
    l.Set(c.limit, c.burst);
    if (c.resetAt >= 0) l.Reset(Instant(c.resetAt));
    for (const auto& s : c.steps) {
      auto [got, st] = l.AcquireN(Instant(s.at), s.n, s.minN, s.lowN, AcquireOption{});
      EXPECT_EQ(got, s.wantGot) << c.name;
      EXPECT_EQ(st, s.wantSt) << c.name;
      if (c.resetAt >= 0 || c.limit > 0) {
        EXPECT_EQ(l.last(), s.wantLast) << c.name;
      }
    }
  }
}

TEST(LocalLimiterTest, SetKeepsEarnedCredit) {
  LocalLimiter l;
  l.Set(10, 10);
  l.Reset(Instant(10 * kSec));
  l.Set(20, 5);  // 1 s of credit is worth 20 tokens now, capped at 5
  auto [got, st] = l.AcquireN(Instant(11 * kSec), 100, 1, 0);
  EXPECT_EQ(got, 5);
  EXPECT_EQ(st, AcquireStatusInsufficient);
}

TEST(LocalLimiterTest, GrantedNeverExceedsBurstPlusRate) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 20; round++) {
    const Limit limit = 1 + static_cast<double>(rng() % 1000);
    const int64_t burst = 1 + static_cast<int64_t>(rng() % 100);
    LocalLimiter l;
    l.Set(limit, burst);
    const int64_t start = 1000 * kSec;
    l.Reset(Instant(start));
    int64_t now = start, granted = 0;
    for (int i = 0; i < 20000; i++) {
      now += static_cast<int64_t>(rng() % (5 * kMs));
      const int64_t n = 1 + static_cast<int64_t>(rng() % 20);
      const int64_t minN = static_cast<int64_t>(rng() % (n + 1));
      auto [got, st] = l.AcquireN(Instant(now), n, minN, 0);
      ASSERT_GE(got, 0);
      ASSERT_LE(got, n);
      granted += got;
      const double bound = static_cast<double>(burst) + limit * static_cast<double>(now - start) / 1e9;
      ASSERT_LE(static_cast<double>(granted), bound + 1e-6) << "round " << round << " step " << i;
      ASSERT_LE(l.last(), now);
    }
  }
}

}  // namespace
}  // namespace storagecore::rate
