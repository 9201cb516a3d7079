#include "lib/platform/signals.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace convoy {
namespace {

using namespace std::chrono_literals;

// The hub must be up before any thread of the test binary starts, so every
// later thread inherits the blocked signals.
const Error kHubStart = StartSignalHub();

// Counts calls and lets the test wait for them.
struct Counter {
  std::mutex mu;
  std::condition_variable cv;
  int n = 0;
  void hit() {
    std::lock_guard lk(mu);
    ++n;
    cv.notify_all();
  }
  bool waitFor(int want) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 10s, [&] { return n >= want; });
  }
  int get() {
    std::lock_guard lk(mu);
    return n;
  }
};

TEST(SignalsTest, EverySubscriberIsCalledUntilItUnsubscribes) {
  ASSERT_TRUE(kHubStart.ok()) << kHubStart.Text();
  ASSERT_TRUE(StartSignalHub().ok());  // again: nothing changes

  Counter first, second;
  auto s1 = OnSignal({SIGHUP, SIGTERM}, [&](int sig) {
    EXPECT_TRUE(sig == SIGHUP || sig == SIGTERM);
    first.hit();
  });
  auto s2 = OnSignal({SIGHUP}, [&](int) { second.hit(); });
  Chan<int> ch(1);
  auto s3 = NotifySignals({SIGHUP}, ch);
  ASSERT_TRUE(s1 && s2 && s3);

  ASSERT_TRUE(RaiseSignal(SIGHUP).ok());
  ASSERT_TRUE(first.waitFor(1));
  ASSERT_TRUE(second.waitFor(1));
  auto [ctx, cancel] = WithTimeout(Background(), 10s);
  EXPECT_EQ(ch.Recv(ctx).value(), SIGHUP);

  // SIGTERM reaches only its subscriber; then the first one leaves.
  ASSERT_TRUE(RaiseSignal(SIGTERM).ok());
  ASSERT_TRUE(first.waitFor(2));
  s1->Release();
  ASSERT_TRUE(RaiseSignal(SIGHUP).ok());
  ASSERT_TRUE(second.waitFor(2));
  EXPECT_EQ(ch.Recv(ctx).value(), SIGHUP);
  EXPECT_EQ(first.get(), 2);
}

TEST(SignalsTest, ThreadsInheritTheBlockedSetAndOtherSignalsAreRefused) {
  bool blocked = false;
  std::thread([&] {
    sigset_t cur;
    pthread_sigmask(SIG_BLOCK, nullptr, &cur);
    blocked = sigismember(&cur, SIGINT) && sigismember(&cur, SIGTERM) && sigismember(&cur, SIGHUP);
  }).join();
  EXPECT_TRUE(blocked);

  EXPECT_FALSE(OnSignal({SIGUSR1}, [](int) {}).has_value());
  EXPECT_FALSE(OnSignal({}, [](int) {}).has_value());
}

TEST(SignalsDeathTest, UnsubscribedSignalKeepsItsDefaultAction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        (void)RaiseSignal(SIGTERM);
        std::this_thread::sleep_for(10s);  // a hub that swallowed it lets us exit normally
        std::exit(0);
      },
      testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace convoy
