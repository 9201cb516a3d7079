#include "common/retry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "common/foundation_log.h"

namespace convoy::common {
namespace {

using namespace std::chrono_literals;

// Collects the foundation's log lines for the length of a test.
class LogCapture {
 public:
  LogCapture() {
    prev_ = SetFoundationLogSink([this](FoundationLogLevel level, std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(level, std::string(line));
    });
  }
  ~LogCapture() { SetFoundationLogSink(prev_); }
  std::vector<std::pair<FoundationLogLevel, std::string>> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<FoundationLogLevel, std::string>> lines_;
  FoundationLogSink prev_;
};

TEST(RetryTest, WaitsDoubleWithJitterBelowOneBackoffThenReturnsTheLastErrorUnchanged) {
  LogCapture logs;
  ManualClock clock;
  Context ctx = WithClock(Background(), clock);
  RetryConfig cfg{1s, 3, nullptr, false};
  std::atomic<int> attempts{0};
  std::vector<Error> returned;
  std::mutex mu;
  Error result;
  std::thread t([&] {
    result = Retry(
        &cfg,
        [&] {
          attempts++;
          Error e = Error::New("attempt failed");
          std::lock_guard lock(mu);
          returned.push_back(e);
          return e;
        },
        ctx);
  });
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(clock.WaitForTimers(1)) << "retry " << i;
    EXPECT_EQ(attempts.load(), i + 1);
    Duration base = std::chrono::seconds(1LL << i);
    clock.Advance(base - 1ns);
    EXPECT_EQ(clock.PendingTimers(), 1u) << "woke before 2^i back-offs, retry " << i;
    clock.Advance(1s);  // the jitter is below one back-off
  }
  t.join();
  EXPECT_EQ(attempts.load(), 4);
  std::lock_guard lock(mu);
  EXPECT_EQ(result, returned.back());

  std::regex waitLine(R"(failed, next retry will start after [0-9.]+s, err: attempt failed)");
  int debugLines = 0;
  for (const auto& [level, line] : logs.Lines()) {
    if (level == FoundationLogLevel::Debug) {
      ++debugLines;
      EXPECT_TRUE(std::regex_match(line, waitLine)) << line;
    }
  }
  EXPECT_EQ(debugLines, 3);
}

TEST(RetryTest, OneAttemptWithoutPolicyOrWhenSkipped) {
  RetryConfig skip{1s, 5, nullptr, true};
  for (const RetryConfig* cfg : std::vector<const RetryConfig*>{nullptr, &skip}) {
    int attempts = 0;
    Error failure = Error::New("boom");
    EXPECT_EQ(Retry(cfg, [&] {
                attempts++;
                return failure;
              }),
              failure);
    EXPECT_EQ(attempts, 1);
  }
  int attempts = 0;
  EXPECT_FALSE(Retry(&skip, [&] {
    attempts++;
    return Error{};
  }));
  EXPECT_EQ(attempts, 1);
}

// The stop conditions are applied to every attempt's error, not only the first.
TEST(RetryTest, PredicateAndCancellationErrorStopAtAnyAttempt) {
  Error transient = Error::New("transient");
  Error fatal = Error::New("fatal");
  struct Case {
    const char* name;
    Error second;
    bool usePredicate;
  };
  for (const Case& c : {Case{"predicate refuses", fatal, true},
                        Case{"cancellation error", Wrap(ErrExecutorCtxCanceled, "copy part 3"), false}}) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    ManualClock clock;
    RetryConfig cfg{1s, 5, nullptr, false};
    if (c.usePredicate) cfg.IfRetryFun = [&](const Error& e) { return e != fatal; };
    std::atomic<int> attempts{0};
    Error result;
    std::thread t([&] {
      result = Retry(
          &cfg, [&] { return ++attempts == 1 ? transient : c.second; }, WithClock(Background(), clock));
    });
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(2s);
    t.join();
    EXPECT_EQ(attempts.load(), 2);
    EXPECT_EQ(result, c.second);
    EXPECT_EQ(clock.PendingTimers(), 0u);
    if (!c.usePredicate) {
      EXPECT_EQ(logs.Lines().back().first, FoundationLogLevel::Warn);
      EXPECT_EQ(logs.Lines().back().second, "abort retry, copy part 3: executor running context is canceled");
    }
  }
}

TEST(RetryTest, CancellationDuringAWaitEndsItAtOnce) {
  ManualClock clock;
  auto [ctx, cancel] = WithCancel(WithClock(Background(), clock));
  RetryConfig cfg{80s, 5, nullptr, false};
  std::atomic<int> attempts{0};
  Error last = Error::New("put failed");
  Error result;
  std::thread t([&, ctx = ctx] {
    result = Retry(&cfg, [&] {
      attempts++;
      return last;
    }, ctx);
  });
  ASSERT_TRUE(clock.WaitForTimers(1));
  cancel();
  t.join();  // no clock movement needed
  EXPECT_EQ(attempts.load(), 1);
  EXPECT_TRUE(Is(result, ErrExecutorCtxCanceled));
  EXPECT_NE(result.Text().find("put failed"), std::string::npos) << result.Text();
}

TEST(RetryTest, ThrownFaultIsAnErrorAndEndsTheRetries) {
  LogCapture logs;
  RetryConfig cfg{1s, 5, nullptr, false};
  int attempts = 0;
  Error err = Retry(&cfg, [&]() -> Error {
    attempts++;
    throw std::runtime_error("index out of range");
  });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "Retry panic: index out of range");
  EXPECT_EQ(attempts, 1);
  auto lines = logs.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, FoundationLogLevel::Error);
  EXPECT_EQ(lines[0].second.rfind("Retry panic: index out of range, stack: ", 0), 0u) << lines[0].second;
}

TEST(RetryTest, SuccessAfterFailuresReturnsNone) {
  ManualClock clock;
  RetryConfig cfg{10ms, 3, nullptr, false};
  std::atomic<int> attempts{0};
  Error result = Error::New("unset");
  std::thread t([&] {
    result = Retry(&cfg, [&] { return ++attempts < 2 ? Error::New("busy") : Error{}; }, WithClock(Background(), clock));
  });
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(20ms);
  t.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(attempts.load(), 2);
}

TEST(RetryIntervalsTest, DefaultPolicyAndSaturation) {
  const RetryConfig* def = GetDefaultRetryConfig();
  EXPECT_EQ(def, GetDefaultRetryConfig());
  EXPECT_EQ(def->RetryInitialBackoff, 5s);
  EXPECT_EQ(def->RetryCount, 5);
  EXPECT_FALSE(def->IfRetryFun);
  EXPECT_FALSE(def->SkipRetry);

  std::vector<Duration> waits = def->GetRetryIntervals();
  ASSERT_EQ(waits.size(), 5u);
  for (size_t i = 0; i < waits.size(); ++i) {
    Duration low = 5s * (1LL << i);
    EXPECT_GE(waits[i], low) << i;
    EXPECT_LT(waits[i], low + 5s) << i;
  }

  // Large per-account settings saturate instead of wrapping to short or negative waits.
  EXPECT_EQ(RetryInterval(1h, 40), Duration::max());
  EXPECT_EQ(RetryInterval(1ns, 200), Duration::max());
  EXPECT_EQ(RetryInterval(Duration::max() / 2 + 1ns, 1), Duration::max());
  EXPECT_EQ(RetryInterval(0ns, 3), 0ns);
  EXPECT_TRUE((RetryConfig{1s, -3, nullptr, false}.GetRetryIntervals().empty()));
}

TEST(RetryTest, DefaultConfigRetriesFiveTimes) {
  ManualClock clock;
  std::atomic<int> attempts{0};
  std::thread t([&] { RetryWithDefaultConfig([&] { attempts++; return Error::New("down"); }, WithClock(Background(), clock)); });
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(std::chrono::seconds(5LL << i) + 5s);
  }
  t.join();
  EXPECT_EQ(attempts.load(), 6);
}

}  // namespace
}  // namespace convoy::common
