#include "lib/rpc/pkg/loadbalance/loadbalance.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "lib/rpc/pkg/rpclog/logger.h"

namespace brisk::loadbalance {
namespace {

// Captures the framework's log lines for one test.
class LogCapture {
 public:
  LogCapture() {
    rpclog::GetLogger()->SetOutput([this](std::string_view line) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { rpclog::GetLogger()->SetOutput(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

std::vector<InstancePtr> instances(const std::vector<int>& weights) {
  std::vector<InstancePtr> out;
  for (size_t i = 0; i < weights.size(); ++i)
    out.push_back(discovery::NewInstance("tcp", std::string(1, char('A' + i)), weights[i]));
  return out;
}

std::string draw(Picker& p, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    auto in = p.Next(convoy::Background(), {});
    s += in ? in->Address().String() : "-";
  }
  return s;
}

TEST(WeightedRoundRobin, PeriodsFromTheSmoothStep) {
  // A fresh picker hands out slot 1 first; slot 0 closes the period.
  struct Case {
    std::vector<int> weights;
    std::string period;  // slots 0 .. S/G - 1
  } cases[] = {
      {{2, 4}, "BAB"},
      {{5, 1, 1}, "AABACAA"},
      {{3, 1}, "AABA"},
      {{4, 6, 2}, "BABCAB"},
  };
  for (const auto& c : cases) {
    WeightedRoundRobinPicker p(instances(c.weights), 0);
    std::string want = c.period.substr(1) + c.period[0];
    EXPECT_EQ(draw(p, int(c.period.size()) * 2), want + want) << c.period;
  }
  // The node order is the instances' rotated by the offset.
  WeightedRoundRobinPicker rotated(instances({2, 4}), 1);  // nodes B, A
  EXPECT_EQ(draw(rotated, 3), "ABB");
}

TEST(WeightedRoundRobin, SlotsFillLazilyAndOnePeriodHoldsEveryWeight) {
  WeightedRoundRobinPicker p(instances({1000, 1}), 0);
  EXPECT_EQ(p.filledSlots(), WeightedRoundRobinPicker::kBatch);
  std::map<std::string, int> count;
  for (int i = 0; i < 1001; ++i) ++count[p.Next(convoy::Background(), {})->Address().String()];
  EXPECT_EQ(p.filledSlots(), 1001u);
  EXPECT_EQ(count["A"], 1000);
  EXPECT_EQ(count["B"], 1);
}

TEST(WeightedRoundRobin, ConcurrentPicksKeepTheExactShare) {
  WeightedRoundRobinPicker p(instances({5, 1, 1}), 0);
  constexpr int kThreads = 16, kPerThread = 7 * 300;
  std::mutex mu;
  std::map<std::string, int> count;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&] {
      std::map<std::string, int> mine;
      for (int i = 0; i < kPerThread; ++i) ++mine[p.Next(convoy::Background(), {})->Address().String()];
      std::lock_guard lk(mu);
      for (auto& [k, v] : mine) count[k] += v;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(count["A"], kThreads * 1500);
  EXPECT_EQ(count["B"], kThreads * 300);
  EXPECT_EQ(count["C"], kThreads * 300);
}

TEST(InterleavedWeightedRoundRobin, Sequences) {
  InterleavedWeightedRoundRobinPicker a(instances({3, 1}), 0);
  EXPECT_EQ(draw(a, 12), "ABAABAAABAAA");
  InterleavedWeightedRoundRobinPicker b(instances({4, 2}), 0);
  EXPECT_EQ(draw(b, 9), "ABABAABAA");
}

TEST(RoundRobin, CyclesFromARandomStart) {
  RoundRobinPicker p(instances({7, 7, 7}));
  std::string s = draw(p, 6);
  EXPECT_EQ(s.substr(0, 3), s.substr(3, 3));
  std::string first = s.substr(0, 3);
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, "ABC");
  // One instance of any weight: always that one.
  RoundRobinPicker one(instances({42}));
  EXPECT_EQ(draw(one, 3), "AAA");
}

TEST(PickerChoice, ByKindAndWeights) {
  enum Kind { kDummy, kRoundRobin, kWRR, kIWRR, kOther };
  auto kindOf = [](const std::shared_ptr<Picker>& p) {
    if (dynamic_cast<DummyPicker*>(p.get())) return kDummy;
    if (dynamic_cast<RoundRobinPicker*>(p.get())) return kRoundRobin;
    if (dynamic_cast<WeightedRoundRobinPicker*>(p.get())) return kWRR;
    if (dynamic_cast<InterleavedWeightedRoundRobinPicker*>(p.get())) return kIWRR;
    return kOther;
  };
  struct Case {
    int kind;
    std::vector<int> weights;
    Kind want;
    size_t warnings;
  } cases[] = {
      {0, {}, kDummy, 0},         {0, {0, 0, -3}, kDummy, 3}, {0, {5, 5, 5}, kRoundRobin, 0},
      {0, {5, 1, 1}, kWRR, 0},    {0, {0, 2, 2}, kRoundRobin, 1}, {1, {5, 5}, kRoundRobin, 0},
      {1, {3, 1}, kIWRR, 0},      {2, {5, 5}, kOther, 0},     {2, {3, 1}, kOther, 0},
      {2, {-1}, kDummy, 1},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    auto p = detail::createPicker(c.kind, instances(c.weights));
    EXPECT_EQ(kindOf(p), c.want) << c.kind << " " << c.weights.size();
    auto lines = logs.lines();
    EXPECT_EQ(lines.size(), c.warnings);
    for (const auto& l : lines) EXPECT_NE(l.find("BRISK: invalid weight, weight="), std::string::npos) << l;
    if (c.want == kDummy) {
      EXPECT_EQ(p->Next(convoy::Background(), {}), nullptr);
    }
  }
  LogCapture logs;
  (void)detail::createPicker(0, {discovery::NewInstance("tcp", "127.0.0.1:9", 0)});
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_NE(logs.lines()[0].find("BRISK: invalid weight, weight=0 instance=127.0.0.1:9"), std::string::npos);
}

TEST(WeightedRandom, FollowsTheWeights) {
  auto lb = NewWeightedRandomBalancer();
  EXPECT_EQ(lb->Name(), "weight_random");
  auto p = lb->GetPicker(discovery::Result{false, "", instances({3, 1})});
  std::map<std::string, int> count;
  for (int i = 0; i < 8000; ++i) ++count[p->Next(convoy::Background(), {})->Address().String()];
  // 6000 expected; the bounds are many standard deviations (about 39) wide.
  EXPECT_GT(count["A"], 5600);
  EXPECT_LT(count["A"], 6400);
}

TEST(WeightedBalancer, PickerCacheFollowsRebalanceAndDelete) {
  auto lb = NewWeightedBalancer();
  EXPECT_EQ(lb->Name(), "weight_round_robin");
  EXPECT_EQ(NewInterleavedWeightedRoundRobinBalancer()->Name(), "interleaved_weighted_round_robin");
  auto rb = std::dynamic_pointer_cast<Rebalancer>(lb);
  ASSERT_TRUE(rb);
  discovery::Result r{true, "k", instances({5, 1, 1})};
  auto p1 = lb->GetPicker(r);
  EXPECT_EQ(lb->GetPicker(r), p1);
  // Not cacheable: a new picker every time, and no effect on the cache.
  discovery::Result loose{false, "k", instances({1})};
  EXPECT_NE(lb->GetPicker(loose), lb->GetPicker(loose));
  rb->Rebalance(discovery::Change{loose, {}, {}, {}});
  rb->Delete(discovery::Change{loose, {}, {}, {}});
  EXPECT_EQ(lb->GetPicker(r), p1);
  // Rebalance stores a picker made from the change's result.
  rb->Rebalance(discovery::Change{discovery::Result{true, "k", instances({1})}, {}, {}, {}});
  auto p2 = lb->GetPicker(r);
  EXPECT_NE(p2, p1);
  EXPECT_EQ(draw(*p2, 2), "AA");
  rb->Delete(discovery::Change{discovery::Result{true, "k", {}}, {}, {}, {}});
  auto p3 = lb->GetPicker(r);
  EXPECT_NE(p3, p2);
  EXPECT_EQ(lb->GetPicker(r), p3);
}

TEST(WeightedBalancer, ConcurrentGetPickerSharesOnePicker) {
  auto lb = NewWeightedBalancer();
  discovery::Result r{true, "shared", instances({2, 4})};
  std::vector<std::shared_ptr<Picker>> got(16);
  std::vector<std::thread> ts;
  for (int i = 0; i < 16; ++i) ts.emplace_back([&, i] { got[i] = lb->GetPicker(r); });
  for (auto& t : ts) t.join();
  for (const auto& p : got) EXPECT_EQ(p, got[0]);
}

}  // namespace
}  // namespace brisk::loadbalance
