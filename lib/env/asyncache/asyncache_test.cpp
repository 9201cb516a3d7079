#include "lib/env/asyncache/asyncache.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/logging/logs/default_logger.h"
#include "lib/logging/logs/test_support_test.h"

namespace env::asyncache {
namespace {

using namespace std::chrono_literals;

// Waits (in real time) for a condition the cache's own threads bring about.
template <typename F>
bool eventually(F f) {
  auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return f();
}

std::string text(const Value& v) { return std::any_cast<std::string>(v); }

struct Source {
  std::mutex mu;
  std::string value = "v1";
  convoy::Error err;
  std::atomic<int> calls{0};
  std::function<void()> during;
  std::pair<Value, convoy::Error> fetch(const std::string&) {
    ++calls;
    if (during) during();
    std::lock_guard lk(mu);
    if (err) return {Value(), err};
    return {value, {}};
  }
  void set(std::string v, convoy::Error e = {}) {
    std::lock_guard lk(mu);
    value = std::move(v);
    err = std::move(e);
  }
};

class AsyncacheTest : public ::testing::Test {
 protected:
  Options opts(bool block) {
    Options o;
    o.BlockIfFirst = block;
    o.RefreshDuration = 120s;
    o.Fetcher = [this](const std::string& k) { return src.fetch(k); };
    o.clock = &clock;
    return o;
  }
  // One refresh: the ticker is armed, time passes, the refresher fetches.
  void tick(int expectCalls) {
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(120s);
    ASSERT_TRUE(eventually([&] { return src.calls.load() >= expectCalls; }));
  }
  convoy::ManualClock clock;
  Source src;
};

TEST_F(AsyncacheTest, NonBlockingFirstReadAnswersTheDefaultUntilTheRefresh) {
  auto c = NewAsyncache(opts(false));
  EXPECT_EQ(text(c->Get("k", std::string("def"))), "def");
  EXPECT_EQ(src.calls.load(), 0);
  tick(1);
  EXPECT_TRUE(eventually([&] { return text(c->Get("k", std::string("x"))) == "v1"; }));
}

TEST_F(AsyncacheTest, FailedFirstFetchLogsOnceAndKeepsTheDefault) {
  auto logger = std::make_shared<logs::Logger>(64);
  auto capture = std::make_shared<logs::testing::CaptureProvider>();
  logger->AddProvider(capture);
  logs::InitLogger(logger);
  src.set("", convoy::Error::New("boom"));
  auto c = NewAsyncache(opts(true));
  EXPECT_EQ(text(c->Get("db.main", std::string("fallback"))), "fallback");
  EXPECT_EQ(text(c->Get("db.main", std::string("other"))), "fallback");
  EXPECT_EQ(src.calls.load(), 1);
  logger->Flush();
  auto lines = capture->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("first fetch db.main err: boom, default value: fallback"), std::string::npos) << lines[0];

  // With an error handler, the handler hears of it in the caller's thread.
  std::thread::id seen;
  auto o = opts(true);
  o.ErrHandler = [&](const std::string&, const convoy::Error&) { seen = std::this_thread::get_id(); };
  auto c2 = NewAsyncache(std::move(o));
  c2->Get("k", std::string());
  EXPECT_EQ(seen, std::this_thread::get_id());
}

TEST_F(AsyncacheTest, ConcurrentFirstReadsShareOneFetch) {
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  src.during = [&] { eventually([&] { return release.load(); }); };
  auto c = NewAsyncache(opts(true));
  std::vector<std::jthread> ts;
  std::atomic<int> good{0};
  for (int i = 0; i < 10; ++i)
    ts.emplace_back([&] {
      ++started;
      if (text(c->Get("k", std::string())) == "v1") ++good;
    });
  ASSERT_TRUE(eventually([&] { return started.load() == 10 && src.calls.load() == 1; }));
  std::this_thread::sleep_for(50ms);  // lets the last readers reach the shared fetch
  release = true;
  ts.clear();
  EXPECT_EQ(good.load(), 10);
  EXPECT_EQ(src.calls.load(), 1);
}

TEST_F(AsyncacheTest, RefreshKeepsTheLastGoodValueAndReportsChanges) {
  std::mutex mu;
  std::vector<std::string> changes, errors;
  auto o = opts(true);
  o.IsSame = [](const std::string&, const Value& a, const Value& b) { return text(a) == text(b); };
  o.ChangeHandler = [&](const std::string& k, const Value& a, const Value& b) {
    std::lock_guard lk(mu);
    changes.push_back(k + ":" + text(a) + "->" + text(b));
  };
  o.ErrHandler = [&](const std::string& k, const convoy::Error& e) {
    std::lock_guard lk(mu);
    errors.push_back(k + ":" + e.Text());
  };
  auto c = NewAsyncache(std::move(o));
  EXPECT_EQ(text(c->Get("k", std::string())), "v1");

  src.set("", convoy::Error::New("down"));
  tick(2);
  ASSERT_TRUE(eventually([&] { std::lock_guard lk(mu); return errors.size() == 1; }));
  EXPECT_EQ(errors[0], "k:down");
  EXPECT_EQ(text(c->Get("k", std::string())), "v1");

  src.set("v1");
  tick(3);  // same value: no change reported
  src.set("v2");
  tick(4);
  ASSERT_TRUE(eventually([&] { return text(c->Get("k", std::string())) == "v2"; }));
  ASSERT_TRUE(eventually([&] { std::lock_guard lk(mu); return changes.size() == 1; }));
  EXPECT_EQ(changes[0], "k:v1->v2");
}

TEST_F(AsyncacheTest, NoChangeReportsWithoutIsSameAndNoRefreshWithoutPeriod) {
  std::atomic<int> changes{0};
  auto o = opts(true);
  o.ChangeHandler = [&](const std::string&, const Value&, const Value&) { ++changes; };
  auto c = NewAsyncache(std::move(o));
  c->Get("k", std::string());
  src.set("v2");
  tick(2);
  ASSERT_TRUE(eventually([&] { return text(c->Get("k", std::string())) == "v2"; }));
  EXPECT_EQ(changes.load(), 0);
  c.reset();

  convoy::ManualClock idle;
  auto z = opts(false);
  z.clock = &idle;
  z.RefreshDuration = 0s;
  auto none = NewAsyncache(std::move(z));
  none->Get("k", std::string("d"));
  EXPECT_EQ(idle.PendingTimers(), 0u);
  idle.Advance(std::chrono::hours(24));
  EXPECT_EQ(text(none->Get("k", std::string())), "d");
  EXPECT_EQ(src.calls.load(), 2);
}

}  // namespace
}  // namespace env::asyncache
