#include "lib/qgate/limiter/metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "lib/qgate/limiter/recording_metrics.h"
#include "lib/storagecore/meter/map.h"
#include "lib/storagecore/timex/instant.h"

namespace qgate::limiter {
namespace testing {
std::shared_ptr<Recorder> installRecorder() {
  auto r = std::make_shared<Recorder>();
  SetMetricsClient(storagecore::v3wrapper::WrapClientV3(std::make_shared<RecordingClient>(r)));
  return r;
}
}  // namespace testing

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class MetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rec = testing::installRecorder();
    storagecore::timex::SetWallSource(&wall);
  }
  void TearDown() override {
    storagecore::timex::SetWallSource(nullptr);
    SetMetricsClient(storagecore::v3wrapper::NewNoopClient());
  }
  std::shared_ptr<testing::Recorder> rec;
  storagecore::timex::ManualSource wall{int64_t{1699999997} * 1000000000};  // 17 s into a minute
};

TEST_F(MetricsTest, TokenCountsAndPerSecondRowsForTenantsOnly) {
  struct Case {
    std::string roleName;
    bool perSecond;
  };
  for (const Case& c : {Case{"tenant", true}, Case{"Tenant", false}, Case{"tenants", false}, Case{"", false}}) {
    Acquirer acq{.Key = "k", .QuotaType = pb::QuotaType::PutRate, .RoleName = c.roleName, .Role = "", .Action = "put"};
    metricsAcqToken(acq, 512);
    metricsAcquireQuota(acq, 100);
    const std::string rn = c.roleName.empty() ? "-" : c.roleName;
    const std::string six = "roleName=" + rn + ",role=-,action=put,subAction=-,quotaType=PutRate";
    const std::string seven = six + ",perSec=17";
    if (c.perSecond) {
      EXPECT_THAT(rec->take(), ElementsAre("acq.token.count " + six + ",async=false counter:512",
                                           "acq.token.count.per.second " + seven + ",async=false counter:512",
                                           "acquire.quota.count " + six + ",async=false counter:100",
                                           "acquire.quota.count.per.second " + seven + ",async=false counter:100"))
          << c.roleName;
    } else {
      EXPECT_THAT(rec->take(), ElementsAre("acq.token.count " + six + ",async=false counter:512",
                                           "acquire.quota.count " + six + ",async=false counter:100"))
          << c.roleName;
    }
  }
}

TEST_F(MetricsTest, OutOfQuotaRowByQuotaType) {
  struct Case {
    pb::QuotaType qt;
    std::string row;
  };
  for (const Case& c : {Case{pb::QuotaType::Get, "acquire.qps.outOfQuota"}, Case{pb::QuotaType::Put, "acquire.qps.outOfQuota"},
                        Case{pb::QuotaType::GetRate, "acquire.rate.outOfQuota"},
                        Case{pb::QuotaType::PutRate, "acquire.rate.outOfQuota"},
                        Case{static_cast<pb::QuotaType>(9), "acquire.rate.outOfQuota"},
                        Case{pb::QuotaType::Count, "acquire.count.outOfQuota"}}) {
    Acquirer acq{.QuotaType = c.qt, .Role = "r", .Action = "get", .Async = true};
    metricsAcquireOutOfQuota(acq, "local");
    EXPECT_THAT(rec->take(),
                ElementsAre(c.row + " roleName=-,role=r,method=get,applyModel=local,async=true counter:1"));
  }
}

TEST_F(MetricsTest, WastedAndLatency) {
  metricsAcquireWasted(0, pb::AcquireStatus::Ok, "", "", "", pb::QuotaType::Get, "", false);
  metricsAcquireWasted(5, pb::AcquireStatus::NoLimit, "", "", "", pb::QuotaType::Get, "", false);
  metricsAcquireWasted(5, pb::AcquireStatus::ReqFailed, "", "", "", pb::QuotaType::Get, "", false);
  EXPECT_THAT(rec->take(), IsEmpty());
  metricsAcquireWasted(5, pb::AcquireStatus::Insufficient, "n", "r", "a", pb::QuotaType::Get, "s", true);
  const int64_t start = storagecore::timex::UnixNow();
  wall.Advance(2500000);
  metricsClientAcquireLatency(start, "n", "r", "a", "s", pb::QuotaType::Get, true);
  EXPECT_THAT(rec->take(),
              ElementsAre("acquire.wasted roleName=n,role=r,action=a,subAction=s,quotaType=Get,async=true counter:5",
                          "client.latency roleName=n,role=r,action=a,subAction=s,quotaType=Get,async=true timer:2500"));
}

TEST_F(MetricsTest, ClientLatencySeriesKeepsEachTagSetAndFollowsTheInstalledClient) {
  ClientLatencySeries series;
  const Acquirer a{.Key = "k1", .QuotaType = pb::QuotaType::Get, .RoleName = "n", .Role = "r", .Action = "a",
                   .SubAction = "s", .Async = true};
  Acquirer b = a;
  b.Role = "other";
  const int64_t start = storagecore::timex::UnixNow();
  wall.Advance(2500000);
  const std::string lineA = "client.latency roleName=n,role=r,action=a,subAction=s,quotaType=Get,async=true timer:2500";
  const std::string lineB =
      "client.latency roleName=n,role=other,action=a,subAction=s,quotaType=Get,async=true timer:2500";

  // Every call is one observation; the series of a tag set is found once.
  series.emit(start, a);
  series.emit(start, a);
  series.emit(start, b);
  series.emit(start, a);
  series.emit(start, b);
  EXPECT_THAT(rec->take(), ElementsAre(lineA, lineA, lineB, lineA, lineB));
  EXPECT_EQ(rec->seriesLookups.load(), 2);

  // The same lines as the one-off form, an empty tag value included.
  const Acquirer bare{.Key = "k2", .QuotaType = pb::QuotaType::PutRate};
  series.emit(start, bare);
  metricsClientAcquireLatency(start, "", "", "", "", pb::QuotaType::PutRate, false);
  const auto lines = rec->take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], lines[1]);

  // A client installed later gets the next observation, the old one nothing.
  auto rec2 = testing::installRecorder();
  series.emit(start, a);
  EXPECT_THAT(rec->take(), IsEmpty());
  EXPECT_THAT(rec2->take(), ElementsAre(lineA));
}

TEST_F(MetricsTest, ClientLatencySeriesSharedByManyThreads) {
  ClientLatencySeries series;
  const int64_t start = storagecore::timex::UnixNow();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      const Acquirer acq{.Key = "k", .Role = t % 2 ? "odd" : "even"};
      for (int i = 0; i < 500; i++) series.emit(start, acq);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(rec->take().size(), 4000u);
  EXPECT_EQ(rec->seriesLookups.load(), 2);
}

TEST_F(MetricsTest, ClientLatencySeriesBeyondItsTagSetsStillRecords) {
  ClientLatencySeries series;
  const int64_t start = storagecore::timex::UnixNow();
  for (int i = 0; i < 20; i++) series.emit(start, Acquirer{.Key = "k", .Role = "r" + std::to_string(i)});
  const auto lines = rec->take();
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[19], "client.latency roleName=-,role=r19,action=-,subAction=-,quotaType=Get,async=false timer:0");
}

TEST_F(MetricsTest, AcquireErrorCountsInTheMetersByPeer) {
  metricsAcquireError("DeadlineExceeded", "127.0.0.2:8971", false);
  metricsAcquireUnavailable();
  EXPECT_THAT(rec->take(),
              ElementsAre("acquire.error reason=DeadlineExceeded,peer=127.0.0.2:8971,async=false counter:1",
                          "acquire.error reason=unavailable counter:1"));
  auto m = std::dynamic_pointer_cast<storagecore::meter::Map>(convoy::expvar::Get("qgate.acquire.error.counter"));
  ASSERT_TRUE(m);
  EXPECT_NE(m->Get("127.0.0.2:8971"), nullptr);
  EXPECT_NE(m->Get("$total"), nullptr);
}

TEST(MetricsSilentTest, StartUpClientSendsNothing) {
  // Only the built-in client: emitting must work and reach nothing.
  Acquirer acq{.RoleName = "tenant"};
  metricsAcqToken(acq, 1);
  metricsAcquireOutOfQuota(acq, "global");
  EXPECT_TRUE(metrics()->acquireError != nullptr);
  EXPECT_EQ(IncrCounter(1).suffix, "counter");
  EXPECT_EQ(Observe(1).suffix, "timer");
  EXPECT_EQ(Store(1).suffix, "store");
  EXPECT_EQ(Tag("role", "").Value, "-");
}

}  // namespace
}  // namespace qgate::limiter

namespace qgate::limiter {
namespace {

TEST(MetricsClientLifetimeTest, InstalledClientOutlivesItsInstaller) {
  // The installer hands the client over and keeps no reference: the handles
  // point into it, so emitting afterwards must still find it alive.
  auto rec = std::make_shared<testing::Recorder>();
  std::weak_ptr<storagecore::v3wrapper::Client> seen;
  {
    auto client = storagecore::v3wrapper::WrapClientV3(std::make_shared<testing::RecordingClient>(rec));
    seen = client;
    SetMetricsClient(std::move(client));
  }
  EXPECT_FALSE(seen.expired());
  metricsAcqToken(Acquirer{.Key = "k"}, 7);
  {
    std::lock_guard lock(rec->mu);
    EXPECT_FALSE(rec->lines.empty());
  }
  SetMetricsClient(storagecore::v3wrapper::NewNoopClient());
  EXPECT_TRUE(seen.expired());
}

}  // namespace
}  // namespace qgate::limiter
