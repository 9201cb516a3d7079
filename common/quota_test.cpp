#include "common/quota.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/foundation_log.h"

namespace convoy::common {
namespace {

using namespace std::chrono_literals;

TEST(QuotaKeyTest, Formats) {
  EXPECT_EQ(GetTaskTateLimitKey("42_7"), "convoy/rate/task_42_7/write");
  EXPECT_EQ(GetAccountRateLimitKey(-1), "convoy/rate/account-1/write");
  EXPECT_EQ(GetAccountRateLimitKey(2100000001), "convoy/rate/account2100000001/write");
}

// The method tables are process-wide, so one test walks through their states in order.
TEST(QuotaMethodTest, RateTypeFollowsTheTables) {
  std::vector<std::string> errors;
  FoundationLogSink prev = SetFoundationLogSink([&](FoundationLogLevel level, std::string_view line) {
    if (level == FoundationLogLevel::Error) errors.emplace_back(line);
  });
  EXPECT_EQ(GenRatePbQuotaType("read"), QuotaType::PutRate);
  EXPECT_EQ(errors.back(), "No Any Support Rate Method.");

  InitQgateMethodList({"read", "write"}, {}, {}, {});
  EXPECT_EQ(GenRatePbQuotaType("read"), QuotaType::PutRate);
  EXPECT_EQ(GenRatePbQuotaType("list"), QuotaType::PutRate);
  EXPECT_EQ(errors.back(), "Not Support Rate Method list.");

  InitQgateMethodList({}, {"get", "head"}, {}, {});  // an empty list keeps the write table
  EXPECT_EQ(GenRatePbQuotaType("write"), QuotaType::PutRate);
  EXPECT_EQ(GenRatePbQuotaType("head"), QuotaType::GetRate);
  EXPECT_EQ(errors.size(), 2u);
  SetFoundationLogSink(prev);
  EXPECT_EQ(static_cast<int>(QuotaType::GetRate), 3);
  EXPECT_EQ(static_cast<int>(QuotaType::PutRate), 4);
}

TEST(QgateTest, BucketStartsFullRefillsAtItsRateAndTakesNewRatesAfterTheDecision) {
  ManualClock clock;
  auto qg = NewLocalQgate(1h, clock);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(qg->AcquireQPS("k", 3, 2.0)) << i;
  EXPECT_FALSE(qg->AcquireQPS("k", 3, 2.0));
  clock.Advance(500ms);  // one token at 2/s
  EXPECT_TRUE(qg->AcquireQPS("k", 3, 2.0));
  EXPECT_FALSE(qg->AcquireQPS("k", 3, 2.0));
  clock.Advance(10s);  // never above capacity
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(qg->AcquireQPS("k", 3, 2.0));
  EXPECT_FALSE(qg->AcquireQPS("k", 3, 10.0));  // refused at the old rate, then the rate is 10/s
  clock.Advance(100ms);
  EXPECT_TRUE(qg->AcquireQPS("k", 3, 10.0));
  // Keys are independent.
  EXPECT_TRUE(qg->AcquireQPS("other", 1, 1.0));
  EXPECT_FALSE(qg->AcquireQPS("other", 1, 1.0));
}

TEST(QgateTest, IdleBucketsAreEvictedOnlyAfterTheInterval) {
  ManualClock clock;
  auto qg = NewLocalQgate(10s, clock);
  ASSERT_TRUE(qg->AcquireQPS("idle", 2, 1.0));   // idle limit 2 x 2 / 1 = 4 s
  ASSERT_TRUE(qg->AcquireQPS("busy", 100, 1.0)); // idle limit 200 s
  ASSERT_TRUE(qg->AcquireQPS("frozen", 1, 0.0)); // never refills: never counted idle
  clock.Advance(5s);
  qg->AcquireQPS("busy", 100, 1.0);
  EXPECT_EQ(qg->Size(), 3u);  // interval not yet passed
  clock.Advance(5s);
  qg->AcquireQPS("busy", 100, 1.0);
  EXPECT_EQ(qg->Size(), 2u);
  EXPECT_TRUE(qg->AcquireQPS("idle", 2, 1.0));  // made again, full
}

TEST(QgateTest, ConcurrentCallersNeverTakeMoreThanCapacity) {
  ManualClock clock;
  auto qg = NewLocalQgate(1ns, clock);
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (qg->AcquireQPS("shared", 50, 1.0)) taken++;
        qg->AcquireQPS("k" + std::to_string(t * 1000 + i), 1, 1.0);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(taken.load(), 50);
}

}  // namespace
}  // namespace convoy::common
