#include "lib/rpc/pkg/loadbalance/consist.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "lib/basekit/xxhash3.h"

namespace brisk::loadbalance {
namespace {

using namespace std::chrono_literals;

// The key is the request itself (a std::string in the any).
std::string keyOf(const convoy::Context&, const std::any& req) {
  const auto* s = std::any_cast<std::string>(&req);
  return s ? *s : std::string();
}

ConsistentHashOption option(uint32_t replica, uint32_t factor = 100, bool weighted = false) {
  ConsistentHashOption o;
  o.GetKey = keyOf;
  o.Replica = replica;
  o.VirtualFactor = factor;
  o.Weighted = weighted;
  return o;
}

std::vector<InstancePtr> hosts(int n, int weight = 10) {
  std::vector<InstancePtr> out;
  for (int i = 0; i < n; ++i) out.push_back(discovery::NewInstance("tcp", "127.0.0.1:1000" + std::to_string(i), weight));
  return out;
}

// Everything a fresh picker gives for `key`, primary first.
std::vector<InstancePtr> all(consistBalancer& b, const discovery::Result& r, const std::string& key) {
  auto p = b.GetPicker(r);
  std::vector<InstancePtr> out;
  for (int i = 0; i < 10; ++i) {
    auto in = p->Next(convoy::Background(), std::any(key));
    if (!in) break;
    out.push_back(in);
  }
  dynamic_cast<rpcinfo::Reusable&>(*p).Recycle();
  return out;
}

TEST(ConsistHash, VirtualNodeHashLayout) {
  // Address of 11 bytes on a ring whose longest address has 12 and whose
  // largest node count has 3 digits: node 42 hashes addr, '#', 0, 0, 4, 2.
  std::string addr = "10.0.0.1:80";
  std::vector<uint8_t> want(addr.begin(), addr.end());
  for (uint8_t b : {0x23, 0x00, 0x00, 0x04, 0x02}) want.push_back(b);
  EXPECT_EQ(detail::virtualNodeHash(addr, 12, 3, 42), basekit::xxhash3::Hash(want));
  std::vector<uint8_t> zero(addr.begin(), addr.end());
  for (uint8_t b : {0x23, 0x00, 0x00, 0x00}) zero.push_back(b);
  EXPECT_EQ(detail::virtualNodeHash(addr, 11, 3, 0), basekit::xxhash3::Hash(zero));
  EXPECT_EQ(detail::uintLen(0), 1u);
  EXPECT_EQ(detail::uintLen(9), 1u);
  EXPECT_EQ(detail::uintLen(100), 3u);
  // The ring is built the same way.
  consistInfo ring({discovery::NewInstance("tcp", addr, 1)}, option(0, 100));
  ASSERT_EQ(ring.virtualNodes.size(), 100u);
  std::set<uint64_t> hashes;
  for (const auto& v : ring.virtualNodes) hashes.insert(v.hash);
  EXPECT_TRUE(hashes.contains(detail::virtualNodeHash(addr, 11, 3, 42)));
}

TEST(ConsistHash, ReplicasComeInAFixedOrderAndEnd) {
  auto b = std::make_shared<consistBalancer>(option(3));
  discovery::Result three{true, "three", hosts(3)};
  auto got = all(*b, three, "user-1");
  ASSERT_EQ(got.size(), 3u);  // primary and 2 replicas: Replica is cut to instances - 1
  EXPECT_EQ(std::set<InstancePtr>(got.begin(), got.end()).size(), 3u);
  EXPECT_EQ(all(*b, three, "user-1"), got);  // the same order on every call
  discovery::Result one{true, "one", hosts(1)};
  EXPECT_EQ(all(*b, one, "user-1").size(), 1u);
  // Replicas never repeat an instance listed twice: the search stops.
  auto twice = hosts(1);
  twice.push_back(twice[0]);
  EXPECT_EQ(all(*b, discovery::Result{true, "twice", twice}, "user-1").size(), 1u);
}

TEST(ConsistHash, RingsWithoutVirtualNodesGiveNoInstance) {
  struct Case {
    const char* name;
    ConsistentHashOption opt;
    std::vector<InstancePtr> ins;
  } cases[] = {
      {"no instances", option(1), {}},
      {"all weights 0", option(1, 100, true), hosts(3, 0)},
      {"factor 0", option(1, 0), hosts(3)},
  };
  for (const auto& c : cases) {
    auto b = std::make_shared<consistBalancer>(c.opt);
    discovery::Result r{true, c.name, c.ins};
    EXPECT_TRUE(all(*b, r, "k").empty()) << c.name;
  }
  // A rebalance onto a ring without nodes drops what it cannot place.
  auto withNodes = std::make_shared<consistBalancer>(option(1));
  discovery::Result good{true, "k", hosts(2)};
  EXPECT_EQ(all(*withNodes, good, "k").size(), 2u);
  withNodes->Rebalance(discovery::Change{discovery::Result{true, "k", {}}, {}, {}, {}});
  EXPECT_TRUE(withNodes->ring("k")->cachedConsistResult.empty());
  EXPECT_TRUE(all(*withNodes, good, "k").empty());
  // A negative weight counts as none: that instance is never chosen.
  auto b = std::make_shared<consistBalancer>(option(2, 10, true));
  auto ins = hosts(2);
  ins.push_back(discovery::NewInstance("tcp", "127.0.0.1:19999", -5));
  for (int k = 0; k < 50; ++k) {
    auto got = all(*b, discovery::Result{true, "neg", ins}, "key-" + std::to_string(k));
    ASSERT_EQ(got.size(), 2u);
    for (const auto& g : got) EXPECT_NE(g, ins[2]);
  }
}

TEST(ConsistHash, LookupLandsAboveTheKeyAndWraps) {
  consistInfo ring(hosts(3), option(0, 20));
  const auto& v = ring.virtualNodes;
  ASSERT_EQ(v.size(), 60u);
  // Above every node: the first node. Equal to a node: the node after it.
  EXPECT_EQ(ring.build(~uint64_t(0))->Primary, ring.realNodes[v.front().realNode]);
  EXPECT_EQ(ring.build(v.back().hash)->Primary, ring.realNodes[v.front().realNode]);
  EXPECT_EQ(ring.build(v[10].hash)->Primary, ring.realNodes[v[11].realNode]);
  EXPECT_EQ(ring.build(v[10].hash - 1)->Primary, ring.realNodes[v[10].realNode]);
}

TEST(ConsistHash, EmptyKeyAndUncacheableResultsCacheNothing) {
  auto b = std::make_shared<consistBalancer>(option(1));
  discovery::Result r{true, "r", hosts(3)};
  auto p = b->GetPicker(r);
  EXPECT_EQ(p->Next(convoy::Background(), std::any(std::string())), nullptr);
  // The key is asked for again on the next call.
  EXPECT_NE(p->Next(convoy::Background(), std::any(std::string("k"))), nullptr);
  EXPECT_EQ(b->ring("r")->cachedConsistResult.size(), 1u);
  discovery::Result loose{false, "loose", hosts(3)};
  EXPECT_EQ(all(*b, loose, "k").size(), 2u);
  EXPECT_EQ(b->ring("loose"), nullptr);
  // Rebalance and Delete leave uncacheable results alone; Rebalance of a
  // new key stores the ring only.
  b->Rebalance(discovery::Change{loose, {}, {}, {}});
  EXPECT_EQ(b->ring("loose"), nullptr);
  b->Rebalance(discovery::Change{discovery::Result{true, "new", hosts(2)}, {}, {}, {}});
  ASSERT_NE(b->ring("new"), nullptr);
  EXPECT_TRUE(b->ring("new")->cachedConsistResult.empty());
  b->Delete(discovery::Change{discovery::Result{false, "r", {}}, {}, {}, {}});
  EXPECT_NE(b->ring("r"), nullptr);
  b->Delete(discovery::Change{discovery::Result{true, "r", {}}, {}, {}, {}});
  EXPECT_EQ(b->ring("r"), nullptr);
}

TEST(ConsistHash, KeysKeepTheirInstanceAcrossRebalancesThatKeepIt) {
  auto b = std::make_shared<consistBalancer>(option(0));
  auto four = hosts(4);  // equal address lengths, so the remaining nodes keep their hashes
  discovery::Result r{true, "svc", four};
  std::map<std::string, InstancePtr> before;
  for (int k = 0; k < 200; ++k) {
    std::string key = "user-" + std::to_string(k);
    before[key] = all(*b, r, key).at(0);
  }
  std::vector<InstancePtr> three(four.begin(), four.begin() + 3);
  b->Rebalance(discovery::Change{discovery::Result{true, "svc", three}, {}, {}, {four[3]}});
  EXPECT_EQ(b->ring("svc")->cachedConsistResult.size(), 200u);  // carried over
  int moved = 0;
  for (const auto& [key, was] : before) {
    auto now = all(*b, discovery::Result{true, "svc", three}, key).at(0);
    if (was == four[3]) {
      EXPECT_NE(now, four[3]);
      ++moved;
    } else {
      EXPECT_EQ(now, was) << key;
    }
  }
  EXPECT_GT(moved, 0);
}

TEST(ConsistHash, ConcurrentPickersAgree) {
  auto b = std::make_shared<consistBalancer>(option(2));
  discovery::Result r{true, "c", hosts(5)};
  auto want = all(*b, r, "hot");
  std::vector<std::thread> ts;
  std::atomic<int> bad{0};
  for (int t = 0; t < 16; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if (all(*b, r, i % 2 ? "hot" : "cold-" + std::to_string(i)).size() != 3) bad.fetch_add(1);
      if (all(*b, r, "hot") != want) bad.fetch_add(1);
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
}

size_t cachedResults(consistInfo& ring) {
  std::shared_lock lk(ring.mu);
  return ring.cachedConsistResult.size();
}

TEST(ConsistHash, IdleResultsExpireOnTheClock) {
  static auto* clock = new convoy::ManualClock();  // the daemon keeps it for good
  detail::setDaemonClock(clock);
  auto opt = option(0);
  opt.ExpireDuration = 1min;
  opt.Clock = clock;
  EXPECT_THROW(NewConsistBalancer(ConsistentHashOption{}), std::invalid_argument);
  auto b = NewConsistBalancer(opt);  // joins the daemon, which starts now
  discovery::Result r{true, "e", hosts(3)};
  ASSERT_TRUE(clock->WaitForTimers(1));
  (void)all(*b, r, "idle");
  clock->Advance(100s);
  (void)all(*b, r, "busy");
  // The daemon's first wake, 120 s after it started, drops "idle" only.
  clock->Advance(20s);
  auto ring = b->ring("e");
  for (int i = 0; i < 2000 && cachedResults(*ring) != 1; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(cachedResults(*ring), 1u);
  {
    std::shared_lock lk(ring->mu);
    EXPECT_TRUE(ring->cachedConsistResult.contains(basekit::xxhash3::HashString("busy")));
  }
  // A rebalance drops what is already past its time and carries the rest.
  auto other = std::make_shared<consistBalancer>(opt);
  (void)all(*other, r, "idle");
  clock->Advance(61s);
  (void)all(*other, r, "busy");
  other->Rebalance(discovery::Change{r, {}, {}, {}});
  EXPECT_EQ(cachedResults(*other->ring("e")), 1u);
  EXPECT_TRUE(other->ring("e")->cachedConsistResult.contains(basekit::xxhash3::HashString("busy")));
}

// With no expiry, no time of use is kept and the daemon leaves the balancer alone.
TEST(ConsistHash, NoExpiryRecordsNoTouch) {
  auto b = std::make_shared<consistBalancer>(option(0));
  discovery::Result r{true, "n", hosts(2)};
  (void)all(*b, r, "k");
  EXPECT_EQ(b->ring("n")->cachedConsistResult.begin()->second->Touch.load(), 0);
  b->sweep(convoy::TimePoint::max());
  EXPECT_EQ(b->ring("n")->cachedConsistResult.size(), 1u);
}

}  // namespace
}  // namespace brisk::loadbalance
