#include "lib/qgate/limiter/remote_acquirer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "lib/qgate/limiter/metrics.h"
#include "lib/qgate/limiter/recording_metrics.h"
#include "lib/storagecore/timex/instant.h"

namespace qgate::limiter {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using pb::AcquireStatus;
constexpr int64_t kMs = 1000000;
constexpr int64_t kSec = 1000000000;

// A scripted service: answers in order (the last one repeats) and records
// what was asked.
struct Script {
  std::vector<AcquireResult> answers;
  std::vector<uint64_t> asked{};
  size_t next = 0;
  AcquireAction action() {
    return [this](uint64_t n) {
      asked.push_back(n);
      const AcquireResult r = answers[std::min(next, answers.size() - 1)];
      next++;
      return r;
    };
  }
};

class RemoteAcquirerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prev = storagecore::timex::SetSource(&clock);
    rec = testing::installRecorder();
  }
  void TearDown() override {
    storagecore::timex::SetSource(prev);
    SetMetricsClient(storagecore::v3wrapper::NewNoopClient());
  }
  std::shared_ptr<asyncAcquirer> newAsync(RefreshQueue q) {
    return std::make_shared<asyncAcquirer>(Acquirer{.Key = "k", .QuotaType = pb::QuotaType::PutRate}, conf,
                                           std::move(q));
  }
  storagecore::timex::ManualSource clock{1000 * kSec};
  storagecore::timex::Source* prev = nullptr;
  std::shared_ptr<testing::Recorder> rec;
  AcqConf conf;
};

TEST_F(RemoteAcquirerTest, SyncHandsOutTheGrantThenRefills) {
  acquirer a(Acquirer{.Key = "k"}, conf);
  Script s{{{100, AcquireStatus::Ok, 0}}};
  EXPECT_EQ(a.Acquire(30, false, s.action()), 30u);
  EXPECT_THAT(s.asked, ElementsAre(30u));  // the first ask is exactly n
  EXPECT_EQ(a.estimation(), 100u);         // then the estimate is the grant
  EXPECT_EQ(a.Acquire(30, false, s.action()), 30u);
  EXPECT_EQ(a.Acquire(30, false, s.action()), 30u);
  EXPECT_EQ(a.Acquire(30, false, s.action()), 10u);
  EXPECT_EQ(s.asked.size(), 1u);
  EXPECT_EQ(a.Acquire(30, false, s.action()), 30u);
  EXPECT_EQ(s.asked.size(), 2u);
}

TEST_F(RemoteAcquirerTest, SyncEmptyGrantStandsForAnInterval) {
  acquirer a(Acquirer{.Key = "k"}, conf);
  Script s{{{0, AcquireStatus::OutOfQuota, 0}}};
  EXPECT_EQ(a.Acquire(10, false, s.action()), 0u);
  clock.Advance(50 * kMs);
  EXPECT_EQ(a.Acquire(10, false, s.action()), 0u);
  EXPECT_EQ(s.asked.size(), 1u);
  clock.Advance(60 * kMs);
  EXPECT_EQ(a.Acquire(10, false, s.action()), 0u);
  EXPECT_EQ(s.asked.size(), 2u);
}

TEST_F(RemoteAcquirerTest, SyncExpiredGrantIsReplacedAndItsRestReported) {
  acquirer a(Acquirer{.Key = "k", .Role = "r"}, conf);
  Script s{{{100, AcquireStatus::Ok, 0}}};
  a.Acquire(40, false, s.action());
  rec->take();
  clock.Advance(6 * kSec);
  EXPECT_EQ(a.Acquire(10, false, s.action()), 10u);
  EXPECT_EQ(s.asked.size(), 2u);
  EXPECT_THAT(rec->take(),
              ElementsAre("acquire.wasted roleName=-,role=r,action=-,subAction=-,quotaType=Get,async=false counter:60"));
  // Not when the status at entry was NoLimit.
  acquirer b(Acquirer{.Key = "k"}, conf);
  Script nl{{{100, AcquireStatus::NoLimit, 0}}};
  b.Acquire(40, false, nl.action());
  clock.Advance(6 * kSec);
  b.Acquire(10, false, nl.action());
  EXPECT_THAT(rec->take(), IsEmpty());
}

TEST_F(RemoteAcquirerTest, AsyncCreditAndRefill) {
  RefreshQueue q(4);
  auto a = newAsync(q);
  Script s{{{20, AcquireStatus::Ok, 0}}};
  EXPECT_EQ(a->Acquire(10, false, s.action()), 10u);  // on credit
  EXPECT_EQ(a->overdraft(), 10u);
  auto job = q.TryRecv();
  ASSERT_TRUE(job);
  (*job)();
  EXPECT_THAT(s.asked, ElementsAre(20u));  // estimate n plus debt n
  EXPECT_EQ(a->acquiredAndUsed(), std::make_pair(uint64_t{20}, uint64_t{10}));
  EXPECT_EQ(a->estimation(), 20u);
  EXPECT_FALSE(a->fetching());
}

TEST_F(RemoteAcquirerTest, AsyncRefillsEarlyBelowASixteenth) {
  RefreshQueue q(4);
  auto a = newAsync(q);
  Script s{{{160, AcquireStatus::Ok, 0}}};
  a->Acquire(140, false, s.action());
  (*q.TryRecv())();
  ASSERT_EQ(a->acquiredAndUsed(), std::make_pair(uint64_t{160}, uint64_t{140}));
  EXPECT_EQ(a->Acquire(5, false, s.action()), 5u);  // 160 ≥ 145 + 10
  EXPECT_FALSE(q.TryRecv());
  EXPECT_EQ(a->Acquire(15, false, s.action()), 15u);
  EXPECT_TRUE(q.TryRecv());
}

TEST_F(RemoteAcquirerTest, AsyncDebtAboveTheCapIsHalved) {
  RefreshQueue q(4);
  auto a = newAsync(q);
  Script s{{{0, AcquireStatus::OutOfQuota, 0}}};
  for (int i = 0; i < 100; i++) EXPECT_EQ(a->Acquire(10, false, s.action()), 10u);
  EXPECT_EQ(a->overdraft(), 1000u);
  auto job = q.TryRecv();
  ASSERT_TRUE(job);
  EXPECT_FALSE(q.TryRecv());  // one refill at a time
  rec->take();
  (*job)();
  EXPECT_EQ(s.asked.size(), 1u);  // OutOfQuota stops the attempts
  EXPECT_EQ(a->status(), AcquireStatus::OutOfQuota);
  EXPECT_EQ(a->acquiredAndUsed(), std::make_pair(uint64_t{0}, uint64_t{0}));
  EXPECT_EQ(a->overdraft(), 750u);
  EXPECT_THAT(rec->take(), ElementsAre("discard.overdraft roleName=-,role=-,action=- discarded:125 times:1"));
  // Refused for an interval after OutOfQuota, without a refill.
  EXPECT_EQ(a->Acquire(10, false, s.action()), 0u);
  EXPECT_FALSE(q.TryRecv());
}

TEST_F(RemoteAcquirerTest, AsyncGrantsNeverCoveringTheDebtCountAsOutOfQuota) {
  RefreshQueue q(4);
  auto a = newAsync(q);
  Script s{{{5, AcquireStatus::Ok, 0}}};
  a->Acquire(100, false, s.action());
  (*q.TryRecv())();
  EXPECT_EQ(s.asked.size(), 5u);
  EXPECT_EQ(a->status(), AcquireStatus::OutOfQuota);
  EXPECT_EQ(a->overdraft(), 75u);  // 100 − 5 × 5, within the cap
}

TEST_F(RemoteAcquirerTest, AsyncFullQueueRunsTheRefillInline) {
  RefreshQueue q(1);
  ASSERT_TRUE(q.TrySend([] {}).ok());
  auto a = newAsync(q);
  Script s{{{40, AcquireStatus::Ok, 0}}};
  rec->take();
  EXPECT_EQ(a->Acquire(20, false, s.action()), 20u);
  EXPECT_EQ(s.asked.size(), 1u);
  EXPECT_THAT(rec->take(),
              ElementsAre("acq.async.to.sync roleName=-,role=-,action=-,subAction=-,quotaType=PutRate counter:1"));
}

TEST_F(RemoteAcquirerTest, HistoryAndAverages) {
  std::vector<TokenInfo> h;
  for (int i = 0; i < 50; i++) recordToken(h, AcquireStatus::Ok, 1, 0, 0);
  recordToken(h, AcquireStatus::Ok, 1, 0, 0);
  EXPECT_EQ(h.size(), 26u);
  recordToken(h, AcquireStatus::ReqFailed, 1, 0, 0);
  EXPECT_EQ(h.size(), 26u);
  recordToken(h, AcquireStatus::NoLimit, 1, 0, 0);
  EXPECT_TRUE(h.empty());

  const int64_t now = storagecore::timex::Now().Nano();
  struct Case {
    std::vector<TokenInfo> infos;
    int level, count;
    uint64_t avg;
    bool ok;
  };
  const std::vector<Case> cases = {
      {{}, 80, 2, 0, false},
      {{{100, now - 250 * kMs, 90}, {100, now - 125 * kMs, 90}, {100, now, 90}}, 80, 2, 100, true},
      {{{100, now, 90}}, 80, 1, 100, true},                                  // spans no slot
      {{{100, now - 250 * kMs, 10}, {100, now, 90}}, 80, 2, 0, false},       // one over the level
      {{{300, now - 2 * 3600 * kSec, 90}, {100, now, 90}}, 80, 1, 100, true},  // older than an hour
      {{{100, now - 50 * kMs, 90}, {100, now - 20 * kMs, 90}, {101, now, 90}}, 80, 1, 301, true},  // one slot
  };
  for (size_t i = 0; i < cases.size(); i++) {
    EXPECT_EQ(CalcTokenAvg(cases[i].infos, cases[i].level, cases[i].count),
              std::make_pair(cases[i].avg, cases[i].ok))
        << i;
  }
}

TEST_F(RemoteAcquirerTest, LocalLimitFromRecentGrants) {
  storagecore::timex::ManualSource wall{1700000000 * kSec};
  storagecore::timex::SetWallSource(&wall);
  acquirer a(Acquirer{.Key = "k", .Role = "tenant-1"}, conf);
  Script s{{{100, AcquireStatus::Ok, 90}}};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(a.Acquire(100, false, s.action()), 100u);
    if (i < 2) clock.Advance(125 * kMs);
  }
  rec->take();
  EXPECT_FALSE(a.UseDefaultTenantQos(80, 2));  // the history calls for a local limit
  EXPECT_FALSE(a.UseDefaultTenantQos(80, 99));  // and stays so without looking again
  EXPECT_EQ(a.LocalAcquire(1000, 80, 2, 100), 1000u);  // 1000/s, burst 1000, starts full
  EXPECT_EQ(a.LocalAcquire(1, 80, 2, 100), 0u);
  wall.Advance(100 * kMs);
  EXPECT_EQ(a.LocalAcquire(100, 80, 2, 100), 100u);
  EXPECT_THAT(rec->take(), ElementsAre("acquire.localLimiterQos key=tenant-1 counter:1",
                                       "acquire.localLimiterQos key=tenant-1 counter:1",
                                       "acquire.localLimiterQos key=tenant-1 counter:1"));
  // An answer from the service drops the local limit.
  clock.Advance(kSec);
  a.Acquire(100, false, s.action());
  EXPECT_EQ(a.LocalAcquire(5, 80, 2, 100), 5u);

  // A computed limit of 0 refuses from the first request on.
  acquirer z(Acquirer{.Key = "z"}, conf);
  Script zero{{{0, AcquireStatus::Insufficient, 90}}};
  z.Acquire(1, false, zero.action());
  EXPECT_FALSE(z.UseDefaultTenantQos(80, 1));
  EXPECT_EQ(z.LocalAcquire(1, 80, 1, 100), 0u);
  storagecore::timex::SetWallSource(nullptr);
}

// Many callers on asynchronous acquirers with refills on workers; the queue
// is closed while refills may still run.
TEST(RemoteAcquirerStress, ConcurrentCallersAndClose) {
  AcqConf conf;
  RefreshQueue q(5);
  std::vector<std::jthread> workers;
  for (int i = 0; i < 5; i++) {
    workers.emplace_back([q] {
      for (;;) {
        auto j = q.Recv(convoy::Background());
        if (!j) return;
        (*j)();
      }
    });
  }
  std::vector<std::shared_ptr<asyncAcquirer>> acqs;
  for (int i = 0; i < 4; i++) acqs.push_back(std::make_shared<asyncAcquirer>(Acquirer{.Key = std::to_string(i)}, conf, q));
  std::atomic<uint64_t> granted{0};
  AcquireAction action = [](uint64_t n) { return AcquireResult{n, AcquireStatus::Ok, 0}; };
  std::vector<std::jthread> callers;
  for (int t = 0; t < 32; t++) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 2000; i++) granted += acqs[(t + i) % acqs.size()]->Acquire(512, false, action);
      if (t == 0) q.Close();
    });
  }
  callers.clear();
  workers.clear();
  EXPECT_GT(granted.load(), 0u);
}

}  // namespace
}  // namespace qgate::limiter
