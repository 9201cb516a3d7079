#include "lib/rpc/pkg/loadbalance/lbcache/lbcache.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/rpc/pkg/rpclog/logger.h"

namespace brisk::loadbalance::lbcache {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 2000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return cond();
}

// A resolver whose answer and failure the test sets; it counts its calls.
class testResolver final : public discovery::Resolver {
 public:
  explicit testResolver(std::string name) : name_(std::move(name)) {}
  void set(std::vector<int> ports) {
    std::lock_guard lk(mu_);
    ports_ = std::move(ports);
  }
  void fail(bool f) {
    std::lock_guard lk(mu_);
    fail_ = f;
  }
  std::pair<discovery::Change, bool> Diff(const std::string& key, const discovery::Result& prev,
                                          const discovery::Result& next) override {
    diffs.fetch_add(1);
    return discovery::DefaultDiff(key, prev, next);
  }
  std::string Name() override { return name_; }
  convoy::Result<discovery::Result> Resolve(const convoy::Context&, const std::string& key) override {
    resolves.fetch_add(1);
    std::lock_guard lk(mu_);
    if (fail_) return convoy::Unexpected(convoy::Error::New("boom"));
    discovery::Result r{true, "own-" + key, {}};
    for (int p : ports_) r.Instances.push_back(discovery::NewInstance("tcp", "127.0.0.1:" + std::to_string(p), 10));
    return r;
  }
  std::string Target(const convoy::Context&, const std::shared_ptr<rpcinfo::EndpointInfo>& ep) override {
    return ep ? ep->ServiceName() : "none";
  }
  std::atomic<int> resolves{0}, diffs{0};

 private:
  const std::string name_;
  std::mutex mu_;
  std::vector<int> ports_{1, 2};
  bool fail_ = false;
};

// A balancer that records what it is told.
class recordingBalancer final : public Loadbalancer, public Rebalancer {
 public:
  std::shared_ptr<Picker> GetPicker(const discovery::Result& r) override {
    std::lock_guard lk(mu);
    pickedKeys.push_back(r.CacheKey);
    return std::make_shared<DummyPicker>();
  }
  std::string Name() override { return "recording"; }
  void Rebalance(const discovery::Change& c) override {
    std::lock_guard lk(mu);
    rebalanced.push_back(c);
  }
  void Delete(const discovery::Change& c) override {
    std::lock_guard lk(mu);
    deleted.push_back(c);
  }
  std::mutex mu;
  std::vector<std::string> pickedKeys;
  std::vector<discovery::Change> rebalanced, deleted;
};

class plainBalancer final : public Loadbalancer {
 public:
  std::shared_ptr<Picker> GetPicker(const discovery::Result&) override { return std::make_shared<DummyPicker>(); }
  std::string Name() override { return "plain"; }
};

std::shared_ptr<rpcinfo::EndpointInfo> callee(const std::string& svc) {
  return rpcinfo::NewEndpointInfo(svc, "m", std::nullopt, {});
}

TEST(BalancerFactory, DefaultsAndSharing) {
  auto r = std::make_shared<testResolver>("R");
  auto f = NewBalancerFactory(r, NewWeightedBalancer(), Options{});
  EXPECT_EQ(f->options().RefreshInterval, 5s);
  EXPECT_EQ(f->options().ExpireInterval, 15s);
  EXPECT_EQ(cacheKey("R", "weight_round_robin", f->options()), "R|weight_round_robin|{5s 15s}");
  // Not cacheable: a factory per call.
  EXPECT_NE(NewBalancerFactory(r, NewWeightedBalancer(), Options{}), f);
  // Cacheable: one per key, whatever objects later callers pass.
  Options shared;
  shared.Cacheable = true;
  auto a = NewBalancerFactory(r, NewWeightedBalancer(), shared);
  auto b = NewBalancerFactory(std::make_shared<testResolver>("R"), NewWeightedBalancer(), shared);
  EXPECT_EQ(a, b);
  Options other = shared;
  other.RefreshInterval = 6s;
  EXPECT_NE(NewBalancerFactory(r, NewWeightedBalancer(), other), a);
  EXPECT_NE(NewBalancerFactory(std::make_shared<testResolver>("S"), NewWeightedBalancer(), shared), a);
}

TEST(BalancerFactory, GetResolvesOnceAndRenamesTheCacheKey) {
  auto r = std::make_shared<testResolver>("R");
  auto lb = std::make_shared<recordingBalancer>();
  auto f = NewBalancerFactory(r, lb, Options{});
  r->fail(true);
  auto bad = f->Get(convoy::Background(), callee("svc"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "boom");
  EXPECT_FALSE(f->cached("svc"));
  r->fail(false);
  std::vector<std::thread> ts;
  std::vector<std::shared_ptr<Balancer>> got(8);
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] {
      auto b = f->Get(convoy::Background(), callee("svc"));
      if (b) got[i] = *b;
    });
  for (auto& t : ts) t.join();
  for (const auto& b : got) EXPECT_EQ(b, got[0]);
  EXPECT_EQ(r->resolves.load(), 2);  // the failed one and one for all eight
  auto [res, present] = got[0]->GetResult();
  EXPECT_TRUE(present);
  EXPECT_EQ(res.CacheKey, "R:own-svc");
  (void)got[0]->GetPicker();
  EXPECT_EQ(lb->pickedKeys, std::vector<std::string>{"R:own-svc"});
}

TEST(BalancerFactory, RefreshTellsHooksThenTheBalancer) {
  convoy::ManualClock clock;
  auto r = std::make_shared<testResolver>("R");
  auto lb = std::make_shared<recordingBalancer>();
  Options o;
  o.RefreshInterval = 1s;
  o.ExpireInterval = 1h;
  o.Clock = &clock;
  auto f = NewBalancerFactory(r, lb, o);
  std::atomic<int> hookRuns{0};
  int h1 = f->RegisterRebalanceHook([&](discovery::Change* c) {
    hookRuns.fetch_add(1);
    c->Result.CacheKey += "+hooked";
  });
  int h2 = f->RegisterRebalanceHook([](discovery::Change*) {});
  EXPECT_EQ(h1, 0);
  EXPECT_EQ(h2, 1);
  f->DeregisterRebalanceHook(h2);
  f->DeregisterRebalanceHook(99);
  auto b = f->Get(convoy::Background(), callee("svc"));
  ASSERT_TRUE(b);
  ASSERT_TRUE(clock.WaitForTimers(2));  // the watcher and the refresh ticker

  // No change: the new result is stored, nobody is told.
  clock.Advance(1s);
  ASSERT_TRUE(eventually([&] { return r->resolves.load() == 2; }));
  ASSERT_TRUE(clock.WaitForTimers(2));
  EXPECT_EQ(hookRuns.load(), 0);

  // A change: the hook first, and the balancer sees what the hook left.
  r->set({2, 3});
  clock.Advance(1s);
  ASSERT_TRUE(eventually([&] { return (*b)->GetResult().first.Instances.size() == 2 &&
                                      (*b)->GetResult().first.Instances[1]->Address().String() == "127.0.0.1:3"; }));
  EXPECT_EQ(hookRuns.load(), 1);
  {
    std::lock_guard lk(lb->mu);
    ASSERT_EQ(lb->rebalanced.size(), 1u);
    EXPECT_EQ(lb->rebalanced[0].Result.CacheKey, "R:own-svc+hooked");
    ASSERT_EQ(lb->rebalanced[0].Removed.size(), 1u);
    EXPECT_EQ(lb->rebalanced[0].Removed[0]->Address().String(), "127.0.0.1:1");
  }

  // A failing refresh keeps the old result and warns.
  std::mutex mu;
  std::vector<std::string> lines;
  rpclog::GetLogger()->SetOutput([&](std::string_view l) {
    std::lock_guard lk(mu);
    lines.emplace_back(l);
  });
  r->fail(true);
  int before = r->resolves.load();
  ASSERT_TRUE(clock.WaitForTimers(2));
  clock.Advance(1s);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(mu);
    return !lines.empty();
  }));
  rpclog::GetLogger()->SetOutput(nullptr);
  EXPECT_GT(r->resolves.load(), before);
  EXPECT_NE(lines[0].find("BRISK: resolver refresh failed, key=svc error=boom"), std::string::npos) << lines[0];
  EXPECT_EQ((*b)->GetResult().first.Instances.size(), 2u);
}

TEST(BalancerFactory, RecordsNotPickedFromAreDroppedAtTheSecondLook) {
  convoy::ManualClock clock;
  auto r = std::make_shared<testResolver>("R");
  auto lb = std::make_shared<recordingBalancer>();
  Options o;
  o.RefreshInterval = 1h;
  o.ExpireInterval = 10s;
  o.Clock = &clock;
  auto f = NewBalancerFactory(r, lb, o);
  std::atomic<int> deleteHooks{0};
  f->RegisterDeleteHook([&](discovery::Change*) { deleteHooks.fetch_add(1); });
  auto idle = f->Get(convoy::Background(), callee("idle"));
  auto busy = f->Get(convoy::Background(), callee("busy"));
  ASSERT_TRUE(idle && busy);
  ASSERT_TRUE(clock.WaitForTimers(2));
  auto look = [&] {
    ASSERT_TRUE(clock.WaitForTimers(2));
    (void)(*busy)->GetPicker();
    clock.Advance(10s);
  };
  look();  // first look: both marked
  ASSERT_TRUE(eventually([&] { return (*idle)->marked() && (*busy)->marked(); }));
  EXPECT_TRUE(f->cached("idle"));
  look();  // second look: "idle" goes
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(lb->mu);
    return !lb->deleted.empty();
  }));
  EXPECT_FALSE(f->cached("idle"));
  EXPECT_TRUE(f->cached("busy"));
  {
    std::lock_guard lk(lb->mu);
    ASSERT_EQ(lb->deleted.size(), 1u);
    EXPECT_TRUE(lb->deleted[0].Result.Cacheable);
    EXPECT_EQ(lb->deleted[0].Result.CacheKey, "R:own-idle");
    EXPECT_TRUE(lb->deleted[0].Result.Instances.empty());
  }
  EXPECT_EQ(deleteHooks.load(), 0);  // the expiry tells the balancer directly
  // The dropped record still answers; the next Get resolves afresh.
  EXPECT_TRUE((*idle)->GetResult().second);
  int before = r->resolves.load();
  auto again = f->Get(convoy::Background(), callee("idle"));
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *idle);
  EXPECT_EQ(r->resolves.load(), before + 1);
}

TEST(BalancerFactory, BalancerWithoutRebalanceGetsNoHooksAndNoDiff) {
  convoy::ManualClock clock;
  auto r = std::make_shared<testResolver>("R");
  Options o;
  o.RefreshInterval = 1s;
  o.ExpireInterval = 1h;
  o.Clock = &clock;
  auto f = NewBalancerFactory(r, std::make_shared<plainBalancer>(), o);
  EXPECT_EQ(f->RegisterRebalanceHook([](discovery::Change*) { ADD_FAILURE() << "hook ran"; }), 0);
  EXPECT_EQ(f->RegisterDeleteHook([](discovery::Change*) { ADD_FAILURE() << "hook ran"; }), 0);
  auto b = f->Get(convoy::Background(), callee("svc"));
  ASSERT_TRUE(b);
  r->set({7});
  ASSERT_TRUE(clock.WaitForTimers(2));
  clock.Advance(1s);
  ASSERT_TRUE(eventually([&] { return (*b)->GetResult().first.Instances.size() == 1; }));
  EXPECT_EQ(r->diffs.load(), 0);
}

}  // namespace
}  // namespace brisk::loadbalance::lbcache
