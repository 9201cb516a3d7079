#include "lib/storagecore/slru/slru.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <nlohmann/json.hpp>

#include "lib/qgate/conn/status.h"

namespace storagecore::slru {
namespace {

constexpr int64_t kSec = 1000000000;
using Cache = SLRU<int>;
namespace conn = qgate::conn;

class SLRUTest : public ::testing::Test {
 protected:
  void SetUp() override { prev = timex::SetSource(&clock); }
  void TearDown() override { timex::SetSource(prev); }
  timex::ManualSource clock{1000 * kSec};
  timex::Source* prev = nullptr;
};

Cache::Refresher constLoader(int v, std::atomic<int>* calls = nullptr) {
  return [v, calls](const convoy::Context&, const std::string&) {
    if (calls) calls->fetch_add(1);
    return Cache::Loaded{v, {}};
  };
}

TEST_F(SLRUTest, SegmentCapacities) {
  EXPECT_EQ(Cache(10000, 0, 0).stageCap(), 3000);
  EXPECT_EQ(Cache(10000, 0, 0).stableCap(), 7000);
  // Below the minimum the capacity is raised, so probation still evicts.
  Cache small(3, 0, 0);
  EXPECT_EQ(small.stageCap(), 1);
  EXPECT_EQ(small.stableCap(), 2);
  for (int i = 0; i < 100; i++) small.Store(std::to_string(i), i);
  EXPECT_EQ(small.Size(), 1);
}

TEST_F(SLRUTest, ProbationEvictionAndPromotion) {
  std::vector<std::string> evicted;
  Cache c(10000, 2 * 3600 * kSec, 3600 * kSec);
  c.WithEvictCallBack([&](const std::string& k, const Cache::Entry&) { evicted.push_back(k); });
  for (int i = 0; i < 3000; i++) c.Store("k" + std::to_string(i), i);
  EXPECT_TRUE(evicted.empty());
  {
    Cache c2(10000, 0, 0);
    std::vector<std::string> ev2;
    c2.WithEvictCallBack([&](const std::string& k, const Cache::Entry&) { ev2.push_back(k); });
    for (int i = 0; i < 3001; i++) c2.Store("k" + std::to_string(i), i);
    EXPECT_EQ(ev2, std::vector<std::string>{"k0"});
  }
  ASSERT_EQ(c.Get("k0"), 0);  // promoted: frees a probation slot
  c.Store("k3000", 3000);
  EXPECT_TRUE(evicted.empty());
  c.Store("k3001", 3001);
  EXPECT_EQ(evicted, std::vector<std::string>{"k1"});
  EXPECT_EQ(c.Get("k0"), 0);
  EXPECT_EQ(c.Size(), 3001);
}

TEST_F(SLRUTest, ProtectedOverflowDemotesAndErrorsStayInProbation) {
  Cache c(10, 0, 0);  // probation 3, protected 7
  for (int i = 0; i < 8; i++) {
    c.Store(std::to_string(i), i);
    c.Get(std::to_string(i));
  }
  // The eighth promotion pushed "0" back to probation's head.
  std::map<std::string, uint8_t> lists;
  c.Range([&](uint8_t id, const std::string& k, const int&) {
    lists[k] = id;
    return true;
  });
  EXPECT_EQ(lists["0"], 0);
  EXPECT_EQ(lists["7"], 1);

  Cache e(10000, 10 * kSec, 5 * kSec);
  std::atomic<int> calls{0};
  auto notFound = [&](const convoy::Context&, const std::string&) {
    calls++;
    return Cache::Loaded{0, conn::StatusError(conn::kNotFound, "no such key")};
  };
  auto [v, err] = e.Load(convoy::Background(), "gone", notFound);
  EXPECT_EQ(conn::CodeOf(err), conn::kNotFound);
  for (int i = 0; i < 5; i++) {
    auto [v2, err2] = e.Load(convoy::Background(), "gone", notFound);
    EXPECT_EQ(conn::CodeOf(err2), conn::kNotFound);
  }
  EXPECT_EQ(calls.load(), 1);  // the cached answer is served while fresh
  e.Range([&](uint8_t id, const std::string&, const int&) {
    EXPECT_EQ(id, 0);
    return true;
  });
}

TEST_F(SLRUTest, ConcurrentMissesShareOneLoaderCall) {
  Cache c(10000, 10 * kSec, 5 * kSec);
  std::atomic<int> calls{0}, entered{0};
  std::mutex mu;
  std::condition_variable cv;
  auto loader = [&](const convoy::Context&, const std::string&) {
    calls++;
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return entered.load() == 100; });
    return Cache::Loaded{42, {}};
  };
  std::vector<std::jthread> ts;
  std::atomic<int> got42{0};
  for (int i = 0; i < 100; i++) {
    ts.emplace_back([&] {
      {
        std::lock_guard lk(mu);
        entered++;
      }
      cv.notify_all();
      auto [v, err] = c.Load(convoy::Background(), "k", loader);
      if (v == 42 && err.ok()) got42++;
    });
  }
  ts.clear();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(got42.load(), 100);
}

TEST_F(SLRUTest, StaleServedAndRefreshedInTheBackground) {
  convoy::Chan<Cache::Job> jobs(4);
  Cache c(100, 10 * kSec, 5 * kSec);
  c.WithRefreshCh(jobs);
  c.Store("k", 1);
  clock.Advance(6 * kSec);
  std::atomic<int> calls{0};
  auto [v, err] = c.Load(convoy::Background(), "k", constLoader(2, &calls));
  EXPECT_EQ(v, 1);
  auto [v2, err2] = c.Load(convoy::Background(), "k", constLoader(2, &calls));  // fresh again
  EXPECT_EQ(v2, 1);
  auto job = jobs.TryRecv();
  ASSERT_TRUE(job);
  EXPECT_FALSE(jobs.TryRecv());  // only one refresh queued
  (*job)();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(c.Get("k"), 2);

  // Without a queue the cache's own workers run it.
  Cache own(100, 10 * kSec, 5 * kSec);
  own.Store("k", 1);
  clock.Advance(6 * kSec);
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  auto loader = [&](const convoy::Context&, const std::string&) {
    std::lock_guard lk(mu);
    done = true;
    cv.notify_all();
    return Cache::Loaded{3, {}};
  };
  EXPECT_EQ(own.Load(convoy::Background(), "k", loader).first, 1);
  std::unique_lock lk(mu);
  cv.wait(lk, [&] { return done; });
}

TEST_F(SLRUTest, FailingLoaderKeepsServingOldValues) {
  Cache c(100, 10 * kSec, 5 * kSec);
  c.Store("k", 1);
  auto unavailable = [](const convoy::Context&, const std::string&) {
    return Cache::Loaded{std::nullopt, conn::StatusError(conn::kUnavailable, "down")};
  };
  // Expired: foreground refreshes fail, the old value is served.
  for (int i = 0; i < 11; i++) {
    clock.Advance(11 * kSec);
    auto [v, err] = c.Load(convoy::Background(), "k", unavailable);
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(err.ok());
  }
  EXPECT_EQ(c.failed(), 220);
  // Above the allowance an expired entry counts as stale: served at once and
  // marked fresh.
  convoy::Chan<Cache::Job> jobs(4);
  c.WithRefreshCh(jobs);
  clock.Advance(11 * kSec);
  EXPECT_EQ(c.Load(convoy::Background(), "k", unavailable).first, 1);
  EXPECT_TRUE(jobs.TryRecv());
  // A success lowers the level again.
  EXPECT_EQ(c.Refresh(convoy::Background(), "k", constLoader(5)).value, 5);
  EXPECT_EQ(c.failed(), 219);
}

TEST_F(SLRUTest, ExpireForcesAForegroundRefresh) {
  Cache c(100, 10 * kSec, 5 * kSec);
  c.Store("k", 1);
  c.Expire("k");
  clock.Advance(1);  // past the TTL
  std::atomic<int> calls{0};
  EXPECT_EQ(c.Load(convoy::Background(), "k", constLoader(9, &calls)).first, 9);
  EXPECT_EQ(calls.load(), 1);
  // Without a loader, expired values come back like fresh ones.
  c.Expire("k");
  clock.Advance(1);
  EXPECT_EQ(c.Load(convoy::Background(), "k", nullptr).first, 9);
  EXPECT_EQ(c.Load(convoy::Background(), "nope", nullptr).first, std::nullopt);
}

TEST_F(SLRUTest, WarmUpDeleteAndMeter) {
  Cache c(10, 10 * kSec, 5 * kSec);
  std::vector<Cache::KV> kvs;
  for (int i = 0; i < 12; i++) kvs.push_back({std::to_string(i), i});
  c.WarmUp(kvs);
  EXPECT_EQ(c.Size(), 10);  // 7 protected, 3 probation, 2 dropped
  std::vector<std::string> deleted;
  c.WithEvictCallBack([&](const std::string& k, const Cache::Entry&) { deleted.push_back(k); });
  c.Delete("3");
  c.Delete("absent");
  EXPECT_EQ(deleted, std::vector<std::string>{"3"});
  EXPECT_EQ(c.Size(), 9);
  c.WithMeterVar("slru.test.meter");
  auto j = nlohmann::json::parse(convoy::expvar::Get("slru.test.meter")->String());
  EXPECT_EQ(j["Size"], 9);
  EXPECT_EQ((Meter{0.5, 0.25, 3}.JSON()), R"({"HitRatio":0.50,"FailedRatio":0.25,"Size":3})");
}

TEST(ProbabilisticRefreshTest, ShareFallsWithTheFailureRate) {
  ProbabilisticRefreshPolicy p(12345);
  for (int i = 0; i < 1000; i++) ASSERT_TRUE(p.Refresh(0.001));
  int yes = 0;
  for (int i = 0; i < 10000; i++) yes += p.Refresh(0.5);
  EXPECT_GT(yes, 700);
  EXPECT_LT(yes, 1300);
}

TEST(EstimatorTest, DecaysPerEpoch) {
  stats::Estimator e(500, 1);
  for (int i = 0; i < 500; i++) e.Count(false);
  EXPECT_DOUBLE_EQ(e.Rate(), 0.7);
  for (int i = 0; i < 500; i++) e.Count(false);
  EXPECT_DOUBLE_EQ(e.Rate(), 0.49);
}

}  // namespace
}  // namespace storagecore::slru
