#include "lib/env/modtally.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <thread>

namespace env::modtally {
namespace {

using namespace std::chrono_literals;

// A loopback collector that keeps every report body.
class Collector {
 public:
  Collector() {
    srv_.Post("/v1/collect", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lk(mu_);
      bodies_.push_back(req.body);
      types_.push_back(req.get_header_value("Content-Type"));
      cv_.wait(lk, [&] { return !stall_ || stopping_; });
      res.status = status_;
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Collector() {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    srv_.stop();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/collect"; }
  std::vector<std::string> bodies() {
    std::lock_guard lk(mu_);
    return bodies_;
  }
  std::string type(size_t i) {
    std::lock_guard lk(mu_);
    return types_.at(i);
  }
  void setStatus(int s) {
    std::lock_guard lk(mu_);
    status_ = s;
  }
  void setStall(bool on) {
    {
      std::lock_guard lk(mu_);
      stall_ = on;
    }
    cv_.notify_all();
  }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> bodies_, types_;
  int status_ = 200;
  bool stall_ = false, stopping_ = false;
  std::jthread thread_;
};

template <typename F>
bool eventually(F f) {
  auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return f();
}

class ModtallyTest : public ::testing::Test {
 protected:
  Settings settings(Metadata md = {"svc.mig", "c1", "lf"}) {
    Settings s;
    s.vars = MapLookup(vars);
    s.clock = &clock;
    s.url = collector.url();
    s.reportingEnv = [this] { return reporting.load(); };
    s.metadata = [md] { return md; };
    return s;
  }
  std::map<std::string, std::string, std::less<>> vars;
  convoy::ManualClock clock;
  Collector collector;
  std::atomic<bool> reporting{true};
};

TEST_F(ModtallyTest, TwoCollectsMakeOneReportHoldingBoth) {
  Reporter r(settings());
  r.Collect("brisk-host", "v1.2.0");
  clock.Advance(10s);
  r.Collect("tidewheel", "v0.9.1", {{"mode", "et"}});
  ASSERT_EQ(clock.PendingTimers(), 1u);
  clock.Advance(4s);
  EXPECT_TRUE(collector.bodies().empty());
  clock.Advance(1s);
  ASSERT_TRUE(eventually([&] { return collector.bodies().size() == 1; }));
  EXPECT_EQ(collector.bodies()[0],
            R"({"metadata":{"moniker":"svc.mig","cluster":"c1","idc":"lf"},"frameworks":[)"
            R"({"name":"brisk-host","version":"v1.2.0"},{"name":"tidewheel","version":"v0.9.1","data":{"mode":"et"}}]})");
  EXPECT_EQ(collector.type(0), "application/json");

  // Equal data under another version changes nothing; changed data reports again.
  ASSERT_TRUE(eventually([&] { return r.Sent() == 1; }));
  r.Collect("brisk-host", "v9.9.9");
  EXPECT_EQ(clock.PendingTimers(), 0u);
  r.Collect("brisk-host", "v1.2.1", {{"k", 1}});
  EXPECT_EQ(clock.PendingTimers(), 1u);
}

TEST_F(ModtallyTest, WrongEnvironmentOrUnknownIdentityStopsAtCollect) {
  reporting = false;
  Reporter off(settings());
  off.Collect("brisk-host", "v1");
  EXPECT_EQ(clock.PendingTimers(), 0u);
  reporting = true;
  for (const Metadata& md : {Metadata{"-", "c1", "lf"}, Metadata{"svc", "", "lf"}, Metadata{"svc", "c1", "-"}}) {
    Reporter r(settings(md));
    r.Collect("brisk-host", "v1");
    EXPECT_EQ(clock.PendingTimers(), 0u) << md.MONIKER << "/" << md.Cluster << "/" << md.IDC;
  }
}

TEST_F(ModtallyTest, DisabledByAnyValueStillRegistersAndRuns) {
  vars["DISABLE_MODTALLY_CLIENT"] = "0";
  auto s = settings();
  buildinfo::BuildInfo bi{"convoy-server",
                          {{"convoy/lib/platform", "v1"}, {"convoy/lib/tracing", "v1.4.0"}, {"convoy/lib/env", "v1"}}};
  s.buildInfo = [&] { return &bi; };
  Reporter r(s);
  r.Startup();
  EXPECT_TRUE(r.Disabled());
  ASSERT_EQ(clock.PendingTimers(), 1u);  // brisk-host registered and a report scheduled
  clock.Advance(15s);
  // The report ran without a request: the next change schedules anew.
  int n = 0;
  ASSERT_TRUE(eventually([&] {
    r.Collect("x" + std::to_string(++n), "v");
    return clock.PendingTimers() == 1;
  }));
  EXPECT_TRUE(collector.bodies().empty());

  // A program without a table registers nothing.
  auto none = settings();
  none.buildInfo = [] { return static_cast<const buildinfo::BuildInfo*>(nullptr); };
  convoy::ManualClock other;
  none.clock = &other;
  Reporter without(none);
  without.Startup();
  EXPECT_EQ(other.PendingTimers(), 0u);
}

TEST_F(ModtallyTest, ErrorStatusCountsAsReachedAndAHungCollectorTimesOut) {
  collector.setStatus(500);
  Reporter r(settings());
  r.Collect("brisk-host", "v1");
  clock.Advance(15s);
  ASSERT_TRUE(eventually([&] { return r.Sent() == 1; }));
  // No retry is pending after a reply of any status.
  ASSERT_TRUE(eventually([&] { return clock.PendingTimers() == 0; }));
  EXPECT_EQ(collector.bodies().size(), 1u);

  // A collector that never answers: the attempt times out and the next one goes out.
  collector.setStatus(200);
  auto s = settings();
  s.requestTimeout = 200ms;
  Reporter hung(s);
  collector.setStall(true);
  hung.Collect("brisk-host", "v2");
  clock.Advance(15s);
  ASSERT_TRUE(clock.WaitForTimers(1));  // asleep before the second attempt
  EXPECT_EQ(hung.Sent(), 0);
  collector.setStall(false);
  clock.Advance(5s);
  ASSERT_TRUE(eventually([&] { return hung.Sent() == 1; }));
  EXPECT_EQ(collector.bodies().size(), 3u);
}

}  // namespace
}  // namespace env::modtally
