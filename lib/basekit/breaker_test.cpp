#include "lib/basekit/breaker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace basekit::circuitbreak {

void PrintTo(State s, std::ostream* os) { *os << String(s); }

namespace {

using namespace std::chrono_literals;
using detail::BreakerImpl;
using detail::newBreaker;

struct Transitions {
  std::mutex mu;
  std::vector<std::pair<State, State>> seen;
  BreakerStateChangeHandler handler() {
    return [this](State from, State to, const Metricer&) {
      std::lock_guard lk(mu);
      seen.emplace_back(from, to);
    };
  }
  // Handlers run on background tasks: wait for `n` of them.
  std::set<std::pair<State, State>> waitFor(size_t n) {
    for (int i = 0; i < 2000; i++) {
      {
        std::lock_guard lk(mu);
        if (seen.size() >= n) return {seen.begin(), seen.end()};
      }
      std::this_thread::sleep_for(1ms);
    }
    std::lock_guard lk(mu);
    return {seen.begin(), seen.end()};
  }
};

class BreakerTest : public testing::TestWithParam<bool> {
 protected:
  std::shared_ptr<BreakerImpl> make(Options o = {}) {
    o.Now = &clock;
    o.EnableShardP = GetParam();
    auto b = newBreaker(std::move(o));
    EXPECT_TRUE(b.has_value());
    return *b;
  }
  convoy::ManualClock clock;
};

TEST_P(BreakerTest, NewBreakerIsClosedAndEmpty) {
  auto b = make();
  EXPECT_EQ(b->State(), State::Closed);
  EXPECT_TRUE(b->IsAllowed());
  auto m = b->Metricer();
  EXPECT_EQ(m->Counts(), (Counts{0, 0, 0}));
  EXPECT_EQ(m->Samples(), 0);
  EXPECT_EQ(m->ErrorRate(), 0.0);
  EXPECT_EQ(m->ConseErrors(), 0);
  EXPECT_EQ(m->ConseTime(), convoy::Duration::zero());
  EXPECT_EQ(b->options().BucketNums, 100);
  EXPECT_EQ(b->options().CoolingTimeout, 5s);
  EXPECT_EQ(b->options().DetectTimeout, 200ms);
  EXPECT_EQ(b->options().HalfOpenSuccesses, 2);
}

TEST_P(BreakerTest, RateTrip) {
  struct Case {
    const char* name;
    std::string outcomes;  // s = success, f = failure, t = timeout
    int opensAt;           // index of the outcome that opens, -1 for never
  } cases[] = {
      {"nine failures are too few samples", "fffffffff", -1},
      {"tenth failure trips", "ffffffffff", 9},
      {"rate exactly at the threshold trips", "sssssfffff", 9},
      {"timeouts count as errors", "ssssstttft", 9},
      {"successes never consult the trip function", "fffffsssss", -1},
  };
  for (const auto& c : cases) {
    Options o;
    o.ShouldTrip = RateTripFunc(0.5, 10);
    auto b = make(o);
    int opened = -1;
    for (size_t i = 0; i < c.outcomes.size(); i++) {
      char k = c.outcomes[i];
      k == 's' ? b->Succeed() : (k == 'f' ? b->Fail() : b->Timeout());
      if (opened < 0 && b->State() == State::Open) opened = static_cast<int>(i);
    }
    EXPECT_EQ(opened, c.opensAt) << c.name;
  }
}

TEST_P(BreakerTest, StateTableWithManualClock) {
  Transitions tr;
  Options o;
  o.BreakerStateChangeHandler = tr.handler();
  auto b = make(o);
  auto always = [](const Metricer&) { return true; };

  // Closed -> Open through a trip function.
  b->FailWithTrip(always);
  ASSERT_EQ(b->State(), State::Open);

  // Open: refuses until the cooling time is over; successes are dropped,
  // failures are still counted.
  b->Succeed();
  b->Fail();
  EXPECT_EQ(b->Metricer()->Counts(), (Counts{0, 2, 0}));
  clock.Advance(5s - 1ns);
  EXPECT_FALSE(b->IsAllowed());
  EXPECT_EQ(b->State(), State::Open);  // time alone changes nothing
  clock.Advance(1ns);
  EXPECT_TRUE(b->IsAllowed());  // exactly at the cooling time: the first probe
  EXPECT_EQ(b->State(), State::HalfOpen);

  // HalfOpen: one probe per detect interval.
  EXPECT_FALSE(b->IsAllowed());
  clock.Advance(200ms - 1ns);
  EXPECT_FALSE(b->IsAllowed());
  clock.Advance(1ns);
  EXPECT_TRUE(b->IsAllowed());
  EXPECT_EQ(b->State(), State::HalfOpen);

  // One probe success is not enough; the second closes with a fresh window.
  b->Succeed();
  EXPECT_EQ(b->State(), State::HalfOpen);
  EXPECT_EQ(b->Metricer()->Successes(), 0);  // probes are not counted in the window
  b->Succeed();
  EXPECT_EQ(b->State(), State::Closed);
  EXPECT_EQ(b->Metricer()->Counts(), (Counts{0, 0, 0}));

  // A half-open failure reopens at once, with no trip function at all.
  b->FailWithTrip(always);
  clock.Advance(5s);
  ASSERT_TRUE(b->IsAllowed());
  b->Timeout();
  EXPECT_EQ(b->State(), State::Open);
  EXPECT_FALSE(b->IsAllowed());  // cooling again from the reopening

  // Reset: Closed with an empty window and no handler call.
  b->Reset();
  EXPECT_EQ(b->State(), State::Closed);
  EXPECT_EQ(b->Metricer()->Counts(), (Counts{0, 0, 0}));

  // Closed->Open and Open->HalfOpen twice, the other two once each.
  auto seen = tr.waitFor(6);
  EXPECT_EQ(seen, (std::set<std::pair<State, State>>{{State::Closed, State::Open},
                                                      {State::Open, State::HalfOpen},
                                                      {State::HalfOpen, State::Closed},
                                                      {State::HalfOpen, State::Open}}));
  std::this_thread::sleep_for(20ms);
  std::lock_guard lk(tr.mu);
  EXPECT_EQ(tr.seen.size(), 6u);  // and nothing for the reset
}

TEST_P(BreakerTest, WindowRotationExpiresOldBuckets) {
  auto b = make();
  auto& w = b->window();
  b->Succeed();
  b->Fail();
  b->Timeout();
  for (int i = 0; i < 99; i++) {
    w.tick();
    ASSERT_EQ(w.Counts(), (Counts{1, 1, 1})) << "tick " << i + 1;
  }
  w.tick();
  EXPECT_EQ(w.Counts(), (Counts{0, 0, 0}));
  // Later buckets keep their own counts as they rotate through.
  b->Succeed();
  w.tick();
  b->Succeed();
  for (int i = 0; i < 99; i++) w.tick();
  EXPECT_EQ(w.Successes(), 1);
  w.tick();
  EXPECT_EQ(w.Successes(), 0);
}

TEST_P(BreakerTest, ConsecutiveErrors) {
  auto b = make();
  auto m = b->Metricer();
  b->Fail();
  clock.Advance(3s);
  b->Timeout();
  EXPECT_EQ(m->ConseErrors(), 2);
  EXPECT_EQ(m->ConseTime(), 3s);
  b->Succeed();
  EXPECT_EQ(m->ConseErrors(), 0);
  EXPECT_EQ(m->ConseTime(), convoy::Duration::zero());  // no run under way
  b->Fail();
  clock.Advance(1s);
  b->Reset();
  EXPECT_EQ(m->ConseErrors(), 0);
  b->Fail();
  clock.Advance(2s);
  EXPECT_EQ(m->ConseTime(), 2s);  // a new run starts after the reset
}

TEST_P(BreakerTest, SuccessesFromManyThreadsSumExactly) {
  auto b = make();
  auto& w = b->window();
  std::vector<std::thread> ts;
  for (int t = 0; t < 16; t++) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 5000; i++) {
        b->Succeed();
        if (t == 0 && i % 100 == 0) w.tick();  // rotation while shards are written
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(w.Successes(), 16 * 5000);  // 50 ticks: nothing has expired yet
  for (int i = 0; i < 100; i++) w.tick();
  EXPECT_EQ(w.Successes(), 0);
}

INSTANTIATE_TEST_SUITE_P(Windows, BreakerTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "PerProcessor" : "Plain"; });

TEST(Breaker, BucketNumsAndStateNames) {
  convoy::ManualClock clock;
  for (bool shard : {false, true}) {
    for (int32_t n : {0, -3, 100, 1000}) {
      Options o;
      o.BucketNums = n;
      o.EnableShardP = shard;
      o.Now = &clock;
      EXPECT_TRUE(newBreaker(o).has_value()) << n;
    }
    for (int32_t n : {1, 99}) {
      Options o;
      o.BucketNums = n;
      o.EnableShardP = shard;
      auto b = newBreaker(o);
      ASSERT_FALSE(b.has_value());
      EXPECT_EQ(b.error().Text(), "BucketNums can't be less than 100");
    }
  }
  EXPECT_EQ(String(State::Open), "OPEN");
  EXPECT_EQ(String(State::HalfOpen), "HALFOPEN");
  EXPECT_EQ(String(State::Closed), "CLOSED");
  EXPECT_EQ(String(static_cast<State>(7)), "INVALID");
}

TEST(Breaker, ThrowingTripFunctionReleasesLocksAndDoesNotTrip) {
  auto b = *newBreaker({});
  b->FailWithTrip([](const Metricer&) -> bool { throw std::runtime_error("bad trip"); });
  EXPECT_EQ(b->State(), State::Closed);
  b->FailWithTrip([](const Metricer&) { return true; });  // would hang if a lock leaked
  EXPECT_EQ(b->State(), State::Open);
}

}  // namespace
}  // namespace basekit::circuitbreak
