#include "lib/basekit/panel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace basekit::circuitbreak {
namespace {

using namespace std::chrono_literals;

constexpr convoy::Duration kBucket = 10ms;

// Moves the clock one bucket at a time until `done` holds; false after `steps`.
template <typename F>
bool advanceUntil(convoy::ManualClock& clock, F&& done, int steps = 2000) {
  for (int i = 0; i < steps; i++) {
    if (done()) return true;
    clock.Advance(kBucket);
    std::this_thread::sleep_for(200us);
  }
  return done();
}

template <typename F>
bool eventually(F&& cond) {
  for (int i = 0; i < 2000; i++) {
    if (cond()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return cond();
}

class PanelTest : public testing::Test {
 protected:
  Options opts() {
    Options o;
    o.Now = &clock;
    o.BucketTime = kBucket;
    return o;
  }
  std::unique_ptr<Panel> make(Options o, PanelStateChangeHandler h = nullptr) {
    auto p = NewPanel(std::move(h), std::move(o));
    EXPECT_TRUE(p.has_value());
    return std::move(*p);
  }
  convoy::ManualClock clock;
};

TEST_F(PanelTest, BreakersAreMadeOnFirstUseWithDefaults) {
  convoy::ManualClock other;
  Options zero;
  zero.Now = &other;
  auto p = make(zero);
  EXPECT_TRUE(p->DumpBreakers().empty());
  EXPECT_TRUE(p->IsAllowed("a"));
  EXPECT_EQ(p->GetMetricer("b")->Counts(), (Counts{0, 0, 0}));
  auto dump = p->DumpBreakers();
  ASSERT_EQ(dump.size(), 2u);
  EXPECT_EQ(dump["a"]->State(), State::Closed);
  auto impl = std::dynamic_pointer_cast<detail::BreakerImpl>(dump["a"]);
  ASSERT_TRUE(impl);
  EXPECT_EQ(impl->options().BucketTime, 100ms);
  EXPECT_EQ(impl->options().BucketNums, 100);
  EXPECT_EQ(impl->options().CoolingTimeout, 5s);
  EXPECT_EQ(impl->options().DetectTimeout, 200ms);
  EXPECT_EQ(impl->options().HalfOpenSuccesses, 2);
  EXPECT_TRUE(detail::tickerRunning(other, 100ms));
  // A dump is a snapshot.
  p->IsAllowed("c");
  EXPECT_EQ(dump.size(), 2u);
  p->Close();
  EXPECT_FALSE(detail::tickerRunning(other, 100ms));
}

TEST_F(PanelTest, TooFewBucketsFailsAndStartsNothing) {
  convoy::ManualClock other;
  Options o;
  o.Now = &other;
  o.BucketNums = 50;
  auto p = NewPanel(nullptr, o);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().Text(), "BucketNums can't be less than 100");
  EXPECT_FALSE(detail::tickerRunning(other, 100ms));
}

TEST_F(PanelTest, PanelsShareATickerThatStopsAndRestarts) {
  auto p1 = make(opts());
  auto p2 = make(opts());
  EXPECT_TRUE(detail::tickerRunning(clock, kBucket));
  p1->Fail("k");
  p2->Fail("k");
  p1->Close();
  p1->Close();  // repeated: nothing more happens
  EXPECT_TRUE(detail::tickerRunning(clock, kBucket));
  // p2's window still advances; p1's does not.
  EXPECT_TRUE(advanceUntil(clock, [&] { return p2->GetMetricer("k")->Failures() == 0; }));
  EXPECT_EQ(p1->GetMetricer("k")->Failures(), 1);
  p2->Close();
  EXPECT_FALSE(detail::tickerRunning(clock, kBucket));

  // A third panel of the bucket time starts a new worker; the old stop
  // requests cannot end it.
  auto p3 = make(opts());
  EXPECT_TRUE(detail::tickerRunning(clock, kBucket));
  p3->Fail("k");
  EXPECT_TRUE(advanceUntil(clock, [&] { return p3->GetMetricer("k")->Failures() == 0; }));
  p1.reset();  // destroying a closed panel is harmless
}

TEST_F(PanelTest, ClosedPanelStillTripsButCountsNoLongerExpire) {
  Options o = opts();
  o.ShouldTrip = RateTripFunc(0.5, 3);
  auto p = make(o);
  p->Close();
  p->Fail("k");
  for (int i = 0; i < 300; i++) clock.Advance(kBucket);
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(p->GetMetricer("k")->Failures(), 1);
  p->Fail("k");
  p->Fail("k");
  EXPECT_EQ(p->DumpBreakers()["k"]->State(), State::Open);
}

TEST_F(PanelTest, HandlersAndKeyedTripFunctions) {
  std::mutex mu;
  std::vector<std::tuple<std::string, State, State>> panelCalls;
  std::atomic<int> optionCalls{0};
  Options o = opts();
  o.BreakerStateChangeHandler = [&](State, State, const Metricer&) { optionCalls++; };
  o.ShouldTrip = [](const Metricer&) { return true; };  // not used: the keyed one wins
  o.ShouldTripWithKey = [](const std::string& key) -> TripFunc {
    return [key](const Metricer& m) { return key == "hot" && m.Failures() + m.Timeouts() >= 2; };
  };
  auto p = make(o, [&](const std::string& key, State from, State to, const Metricer& m) {
    std::lock_guard lk(mu);
    panelCalls.emplace_back(key, from, to);
    EXPECT_GE(m.Failures(), 1);
  });
  p->Fail("cold");
  p->Fail("cold");
  p->Fail("hot");
  EXPECT_EQ(p->DumpBreakers()["hot"]->State(), State::Closed);
  p->Timeout("hot");
  EXPECT_EQ(p->DumpBreakers()["hot"]->State(), State::Open);
  EXPECT_EQ(p->DumpBreakers()["cold"]->State(), State::Closed);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(mu);
    return panelCalls.size() == 1;
  }));
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(panelCalls[0], std::make_tuple(std::string("hot"), State::Closed, State::Open));
  }
  EXPECT_EQ(optionCalls.load(), 0);

  // The explicit trip function ignores both options.
  p->FailWithTrip("cold", nullptr);
  EXPECT_EQ(p->DumpBreakers()["cold"]->State(), State::Closed);
  p->TimeoutWithTrip("cold", [](const Metricer&) { return true; });
  EXPECT_EQ(p->DumpBreakers()["cold"]->State(), State::Open);
  // Handlers run on the pool: wait for this one too, so none runs after the
  // test's locals are gone.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(mu);
    return panelCalls.size() == 2;
  }));
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(panelCalls[1], std::make_tuple(std::string("cold"), State::Closed, State::Open));
  }

  // A removed breaker comes back new and closed.
  EXPECT_FALSE(p->IsAllowed("hot"));
  p->RemoveBreaker("hot");
  EXPECT_TRUE(p->IsAllowed("hot"));
  EXPECT_EQ(p->GetMetricer("hot")->Samples(), 0);
}

TEST_F(PanelTest, ConcurrentUseWhileTicking) {
  auto p = make(opts());
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    while (!stop.load()) {
      clock.Advance(kBucket);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; t++) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 2000; i++) {
        std::string key = std::to_string((i + t) % 16);
        if (p->IsAllowed(key)) (i % 3 ? p->Succeed(key) : p->Fail(key));
        if (i % 500 == 0) p->RemoveBreaker(key);
      }
    });
  }
  for (auto& t : ts) t.join();
  stop = true;
  ticker.join();
  EXPECT_LE(p->DumpBreakers().size(), 16u);
}

}  // namespace
}  // namespace basekit::circuitbreak
