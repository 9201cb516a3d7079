#include "lib/env/async_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace env::asynccache {
namespace {

using namespace std::chrono_literals;

// Waits (in real time) until `cond` holds; the background passes run on
// their own threads after the manual clock moves.
template <typename F>
bool eventually(F cond) {
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

struct Source {
  std::mutex mu;
  std::map<std::string, std::pair<int, convoy::Error>> values;
  std::atomic<int> fetches{0};
  void set(const std::string& k, int v, convoy::Error e = {}) {
    std::lock_guard lk(mu);
    values[k] = {v, e};
  }
  std::pair<Value, convoy::Error> fetch(const std::string& k) {
    fetches++;
    std::lock_guard lk(mu);
    auto [v, e] = values[k];
    return {Value(v), e};
  }
};

int asInt(const Value& v) { return v.has_value() ? std::any_cast<int>(v) : -1; }

class AsyncCacheTest : public ::testing::Test {
 protected:
  Options options(convoy::Duration refresh = 10s) {
    Options o;
    o.RefreshDuration = refresh;
    o.Fetcher = [this](const std::string& k) { return src_.fetch(k); };
    o.clock = &clock_;
    return o;
  }
  std::unique_ptr<AsyncCache> make(Options o) {
    auto c = NewAsyncCache(std::move(o));
    EXPECT_TRUE(c) << c.error().Text();
    return std::move(*c);
  }
  // One tick of `d` and the pass it starts, seen through the fetch count.
  void tick(convoy::Duration d, int expectFetches) {
    clock_.Advance(d);
    ASSERT_TRUE(eventually([&] { return src_.fetches.load() >= expectFetches; })) << src_.fetches.load();
    std::this_thread::sleep_for(20ms);  // let the pass store what it fetched
  }
  convoy::ManualClock clock_;
  Source src_;
  const convoy::Error boom_ = convoy::Error::New("boom");
  const convoy::Error boom2_ = convoy::Error::New("boom2");
};

TEST_F(AsyncCacheTest, ConcurrentFirstReadsFetchOnce) {
  std::latch inFetch(1), release(1);
  Options o = options();
  std::atomic<int> calls{0};
  o.Fetcher = [&](const std::string&) {
    if (calls++ == 0) {
      inFetch.count_down();
      release.wait();
    }
    return std::pair<Value, convoy::Error>(Value(7), boom_);
  };
  auto c = make(o);
  std::vector<std::jthread> readers;
  std::atomic<int> sevens{0};
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&] {
      auto [v, e] = c->Get("k");
      if (asInt(v) == 7 && e == boom_) sevens++;
    });
  }
  inFetch.wait();
  std::this_thread::sleep_for(50ms);
  release.count_down();
  readers.clear();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(sevens.load(), 8);
  // The error is cached with the value: no second fetch before a refresh.
  auto [v, e] = c->Get("k");
  EXPECT_EQ(e, boom_);
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(AsyncCacheTest, RefreshKeepsGoodValuesAndReplacesErrors) {
  std::mutex mu;
  std::vector<std::string> changes, errors;
  Options o = options();
  o.IsSame = [](const std::string&, const Value& a, const Value& b) { return asInt(a) == asInt(b); };
  o.ChangeHandler = [&](const std::string& k, const Value& a, const Value& b) {
    std::lock_guard lk(mu);
    changes.push_back(k + ":" + std::to_string(asInt(a)) + "->" + std::to_string(asInt(b)));
  };
  o.ErrorHandler = [&](const std::string& k, const convoy::Error& e) {
    std::lock_guard lk(mu);
    errors.push_back(k + ":" + e.Text());
  };
  auto c = make(o);
  src_.set("good", 1);
  src_.set("bad", 0, boom_);
  EXPECT_EQ(asInt(c->Get("good").first), 1);
  EXPECT_EQ(c->Get("bad").second, boom_);

  src_.set("good", 2, boom_);   // a failed refresh of a good value...
  src_.set("bad", 0, boom2_);   // ...and of an error
  tick(10s, 4);
  EXPECT_EQ(asInt(c->Get("good").first), 1);
  EXPECT_FALSE(c->Get("good").second);
  EXPECT_EQ(c->Get("bad").second, boom2_);

  src_.set("good", 3);
  src_.set("bad", 4);
  tick(10s, 6);
  EXPECT_EQ(asInt(c->Get("good").first), 3);
  auto [bv, be] = c->Get("bad");
  EXPECT_EQ(asInt(bv), 4);
  EXPECT_FALSE(be);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(mu);
    return changes.size() == 2 && errors.size() == 2;
  }));
  std::lock_guard lk(mu);
  std::sort(changes.begin(), changes.end());
  EXPECT_EQ(changes, (std::vector<std::string>{"bad:0->4", "good:1->3"}));
}

TEST_F(AsyncCacheTest, WithoutIsSameNoChangeIsReported) {
  std::atomic<int> changes{0};
  Options o = options();
  o.ChangeHandler = [&](const std::string&, const Value&, const Value&) { changes++; };
  auto c = make(o);
  src_.set("k", 1);
  c->Get("k");
  src_.set("k", 2);
  tick(10s, 2);
  EXPECT_EQ(asInt(c->Get("k").first), 2);
  EXPECT_EQ(changes.load(), 0);
}

TEST_F(AsyncCacheTest, GetOrSetAndSetDefault) {
  auto c = make(options());
  src_.set("err", 0, boom_);
  c->Get("err");
  EXPECT_EQ(asInt(c->GetOrSet("err", Value(9))), 9);
  auto [v, e] = c->Get("err");
  EXPECT_EQ(asInt(v), 9);
  EXPECT_FALSE(e);
  src_.set("fails", 0, boom_);
  EXPECT_EQ(asInt(c->GetOrSet("fails", Value(5))), 5);
  EXPECT_FALSE(c->Get("fails").second);
  src_.set("fresh", 3);
  EXPECT_EQ(asInt(c->GetOrSet("fresh", Value(5))), 3);

  EXPECT_FALSE(c->SetDefault("new", Value(1)));
  EXPECT_TRUE(c->SetDefault("new", Value(2)));
  EXPECT_EQ(asInt(c->Get("new").first), 1);
  auto dump = c->Dump();
  EXPECT_EQ(dump.size(), 4u);
  c->DeleteIf([](const std::string& k) { return k != "new"; });
  EXPECT_EQ(c->Dump().size(), 1u);
}

TEST_F(AsyncCacheTest, UnreadEntriesExpireOnTheSecondSweep) {
  std::mutex mu;
  std::vector<std::string> deleted;
  Options o = options(1h);
  o.EnableExpire = true;
  o.ExpireDuration = 10s;
  o.DeleteHandler = [&](const std::string& k, const Entry& e) {
    std::lock_guard lk(mu);
    deleted.push_back(k + "=" + std::to_string(asInt(e.value)));
  };
  auto c = make(o);
  src_.set("idle", 1);
  src_.set("busy", 2);
  c->Get("idle");
  c->Get("busy");
  for (int sweep = 1; sweep <= 4; ++sweep) {
    clock_.Advance(10s);
    std::this_thread::sleep_for(100ms);
    c->Get("busy");
  }
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(mu);
    return deleted.size() == 1;
  }));
  std::lock_guard lk(mu);
  EXPECT_EQ(deleted, std::vector<std::string>{"idle=1"});
  EXPECT_EQ(c->Dump().count("busy"), 1u);
}

TEST_F(AsyncCacheTest, CachesShareATickerThatStopsWithTheLastOne) {
  auto a = make(options(7s));
  src_.set("a", 1);
  a->Get("a");
  clock_.Advance(5s);
  auto b = make(options(7s));  // joins the running timer
  src_.set("b", 1);
  b->Get("b");
  tick(2s, 4);                 // both refreshed 2 s after b was made
  a->Close();
  b->Close();
  b->Close();                  // a second close sends nothing
  int before = src_.fetches.load();
  clock_.Advance(7s);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(src_.fetches.load(), before);
  auto c = make(options(7s));  // a new worker
  c->Get("c");
  tick(7s, before + 2);
}

TEST_F(AsyncCacheTest, RejectsSettingsThatCannotWork) {
  Options o = options();
  o.EnableExpire = true;
  auto c = NewAsyncCache(o);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "asynccache: invalid ExpireDuration");
  EXPECT_FALSE(NewAsyncCache(options(0s)));
}

}  // namespace
}  // namespace env::asynccache
