#include "lib/platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace convoy {
namespace {

using namespace std::chrono_literals;

TEST(WaitGroupTest, WaitsForAllAndObservesContext) {
  WaitGroup wg;
  std::atomic<int> done{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(wg.Add(1).ok());
    ts.emplace_back([&] {
      std::this_thread::sleep_for(5ms);
      ++done;
      EXPECT_TRUE(wg.Done().ok());
    });
  }
  EXPECT_TRUE(wg.Wait(Background()).ok());
  EXPECT_EQ(done.load(), 8);
  for (auto& t : ts) t.join();

  // More Done than Add is refused and leaves the counter alone.
  EXPECT_TRUE(Is(wg.Done(), ErrNegativeWaitGroup));
  EXPECT_EQ(wg.Count(), 0);

  ASSERT_TRUE(wg.Add(1).ok());
  ManualClock clock;
  auto [ctx, cancel] = WithTimeout(Background(), 1s, &clock);
  Error err;
  std::thread waiter([&, ctx = ctx] { err = wg.Wait(ctx); });
  std::this_thread::sleep_for(5ms);
  clock.Advance(1s);
  waiter.join();
  EXPECT_TRUE(Is(err, ErrDeadlineExceeded));
  EXPECT_EQ(wg.Count(), 1);
}

TEST(SingleFlightTest, ConcurrentCallersShareOneCall) {
  SingleFlight<std::string, int> sf;
  std::atomic<int> calls{0}, sharedSeen{0};
  std::atomic<bool> release{false};
  std::atomic<int> entered{0};
  constexpr int kCallers = 8;
  std::vector<std::thread> ts;
  std::vector<Result<int>> results(kCallers);
  for (int i = 0; i < kCallers; ++i) {
    ts.emplace_back([&, i] {
      ++entered;
      bool shared = false;
      results[i] = sf.Do("k", [&]() -> Result<int> {
        ++calls;
        while (!release.load()) std::this_thread::yield();
        return 42;
      }, &shared);
      if (shared) ++sharedSeen;
    });
  }
  while (entered.load() < kCallers) std::this_thread::yield();
  std::this_thread::sleep_for(50ms);  // let every caller reach Do
  release = true;
  for (auto& t : ts) t.join();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(sharedSeen.load(), kCallers);
  for (auto& r : results) EXPECT_EQ(r.value(), 42);

  // Finished calls are not cached: the next Do runs again; errors are shared as results.
  const Error boom = Error::New("boom");
  EXPECT_TRUE(Is(sf.Do("k", [&]() -> Result<int> { return Unexpected(boom); }).error(), boom));
  EXPECT_EQ(sf.Do("k", [&]() -> Result<int> { return ++calls; }).value(), 2);
}

TEST(SingleFlightTest, ForgetStartsANewCallAndWaitersObserveContext) {
  SingleFlight<int, int> sf;
  std::atomic<bool> release{false}, started{false};
  std::thread leader([&] {
    EXPECT_EQ(sf.Do(1, [&]() -> Result<int> {
                started = true;
                while (!release.load()) std::this_thread::yield();
                return 1;
              }).value(), 1);
  });
  while (!started.load()) std::this_thread::yield();

  // A waiter whose context ends gives up; the call goes on.
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  EXPECT_TRUE(Is(sf.Do(ctx, 1, [] { return Result<int>(99); }).error(), ErrCanceled));

  sf.Forget(1);
  bool shared = true;
  EXPECT_EQ(sf.Do(1, [] { return Result<int>(2); }, &shared).value(), 2);
  EXPECT_FALSE(shared);
  release = true;
  leader.join();
}

TEST(SingleFlightTest, ExceptionReachesEveryCallerAndClearsTheKey) {
  SingleFlight<int, int> sf;
  std::atomic<bool> started{false}, release{false};
  std::thread leader([&] {
    EXPECT_THROW(sf.Do(1, [&]() -> Result<int> {
      started = true;
      while (!release.load()) std::this_thread::yield();
      throw std::runtime_error("x");
    }), std::runtime_error);
  });
  while (!started.load()) std::this_thread::yield();
  std::thread waiter([&] {
    bool shared = false;
    EXPECT_THROW(sf.Do(1, [] { return Result<int>(0); }, &shared), std::runtime_error);
  });
  std::this_thread::sleep_for(20ms);  // the waiter joins the call in flight
  release = true;
  leader.join();
  waiter.join();
  EXPECT_EQ(sf.Do(1, [] { return Result<int>(5); }).value(), 5);
}

}  // namespace
}  // namespace convoy
