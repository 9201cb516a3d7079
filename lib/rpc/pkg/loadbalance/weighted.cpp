#include <algorithm>

#include "lib/basekit/fastrand.h"
#include "lib/rpc/pkg/loadbalance/loadbalance.h"
#include "lib/rpc/pkg/rpclog/logger.h"

namespace brisk::loadbalance {

namespace {

constexpr int kWeightRoundRobin = 0;
constexpr int kInterleavedWeightedRoundRobin = 1;
constexpr int kWeightRandom = 2;

class randomPicker final : public Picker {
 public:
  explicit randomPicker(std::vector<InstancePtr> ins) : instances_(std::move(ins)) {}
  InstancePtr Next(const convoy::Context&, const std::any&) override {
    return instances_[static_cast<size_t>(basekit::fastrand::Intn(static_cast<int64_t>(instances_.size())))];
  }

 private:
  const std::vector<InstancePtr> instances_;
};

class weightedRandomPicker final : public Picker {
 public:
  weightedRandomPicker(std::vector<InstancePtr> ins, int64_t sum) : instances_(std::move(ins)), weightSum_(sum) {}
  InstancePtr Next(const convoy::Context&, const std::any&) override {
    int64_t r = basekit::fastrand::Intn(weightSum_);
    for (const auto& in : instances_) {
      r -= in->Weight();
      if (r < 0) return in;
    }
    return nullptr;
  }

 private:
  const std::vector<InstancePtr> instances_;
  const int64_t weightSum_;
};

class weightedBalancer final : public Loadbalancer, public Rebalancer {
 public:
  explicit weightedBalancer(int kind) : kind_(kind) {}

  std::shared_ptr<Picker> GetPicker(const discovery::Result& e) override {
    if (!e.Cacheable) return detail::createPicker(kind_, e.Instances);
    if (auto p = lookup(e.CacheKey)) return p;
    auto made = sfg_.Do(e.CacheKey, [&]() -> convoy::Result<std::shared_ptr<Picker>> {
      // A call that finished just before this one began has stored its picker.
      if (auto p = lookup(e.CacheKey)) return p;
      auto p = detail::createPicker(kind_, e.Instances);
      std::unique_lock lk(mu_);
      cache_[e.CacheKey] = p;
      return p;
    });
    return *made;
  }

  std::string Name() override {
    switch (kind_) {
      case kWeightRoundRobin:
        return "weight_round_robin";
      case kInterleavedWeightedRoundRobin:
        return "interleaved_weighted_round_robin";
      default:
        return "weight_random";
    }
  }

  void Rebalance(const discovery::Change& change) override {
    if (!change.Result.Cacheable) return;
    auto p = detail::createPicker(kind_, change.Result.Instances);
    std::unique_lock lk(mu_);
    cache_[change.Result.CacheKey] = std::move(p);
  }

  void Delete(const discovery::Change& change) override {
    if (!change.Result.Cacheable) return;
    std::unique_lock lk(mu_);
    cache_.erase(change.Result.CacheKey);
  }

 private:
  std::shared_ptr<Picker> lookup(const std::string& key) {
    std::shared_lock lk(mu_);
    auto it = cache_.find(key);
    return it == cache_.end() ? nullptr : it->second;
  }

  const int kind_;
  std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Picker>> cache_;
  convoy::SingleFlight<std::string, std::shared_ptr<Picker>> sfg_;
};

}  // namespace

std::shared_ptr<Loadbalancer> NewWeightedBalancer() { return NewWeightedRoundRobinBalancer(); }
std::shared_ptr<Loadbalancer> NewWeightedRoundRobinBalancer() {
  return std::make_shared<weightedBalancer>(kWeightRoundRobin);
}
std::shared_ptr<Loadbalancer> NewInterleavedWeightedRoundRobinBalancer() {
  return std::make_shared<weightedBalancer>(kInterleavedWeightedRoundRobin);
}
std::shared_ptr<Loadbalancer> NewWeightedRandomBalancer() { return std::make_shared<weightedBalancer>(kWeightRandom); }

namespace detail {

int64_t gcdInt(int64_t a, int64_t b) {
  while (b != 0) {
    int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

std::shared_ptr<Picker> createPicker(int kind, const std::vector<InstancePtr>& instances) {
  std::vector<InstancePtr> kept;
  kept.reserve(instances.size());
  int64_t sum = 0;
  bool balanced = true;
  for (const auto& in : instances) {
    if (!in) continue;
    int w = in->Weight();
    if (w <= 0) {
      rpclog::Warnf("BRISK: invalid weight, weight=%d instance=%s", w, in->Address().String());
      continue;
    }
    if (!kept.empty() && kept.back()->Weight() != w) balanced = false;
    kept.push_back(in);
    sum += w;
  }
  if (kept.empty()) return std::make_shared<DummyPicker>();
  const uint64_t offset = basekit::fastrand::Uint64n(kept.size());
  switch (kind) {
    case kWeightRoundRobin:
      if (balanced) return std::make_shared<RoundRobinPicker>(std::move(kept));
      return std::make_shared<WeightedRoundRobinPicker>(kept, offset);
    case kInterleavedWeightedRoundRobin:
      if (balanced) return std::make_shared<RoundRobinPicker>(std::move(kept));
      return std::make_shared<InterleavedWeightedRoundRobinPicker>(kept, offset);
    default:
      if (balanced) return std::make_shared<randomPicker>(std::move(kept));
      return std::make_shared<weightedRandomPicker>(std::move(kept), sum);
  }
}

}  // namespace detail

RoundRobinPicker::RoundRobinPicker(std::vector<InstancePtr> instances)
    : size_(instances.size()), instances_(std::move(instances)) {
  iterator_.state.store(basekit::fastrand::Uint64(), std::memory_order_relaxed);
}

InstancePtr RoundRobinPicker::Next(const convoy::Context&, const std::any&) {
  if (size_ == 0) return nullptr;
  uint64_t idx = iterator_.state.fetch_add(1, std::memory_order_relaxed) + 1;
  return instances_[idx % size_];
}

WeightedRoundRobinPicker::WeightedRoundRobinPicker(const std::vector<InstancePtr>& instances, uint64_t offset)
    : size_(instances.size()) {
  int64_t sum = 0, g = 0;
  nodes_.reserve(size_);
  for (uint64_t i = 0; i < size_; ++i) {
    const auto& in = instances[(i + offset) % size_];
    int64_t w = in->Weight();
    nodes_.push_back(wrrNode{in, w, 0});
    sum += w;
    g = detail::gcdInt(g, w);
  }
  vcapacity_ = g > 0 ? static_cast<uint64_t>(sum / g) : 0;
  std::unique_lock lk(vlock_);
  buildVirtualWrrNodes(kBatch);
}

void WeightedRoundRobinPicker::buildVirtualWrrNodes(uint64_t target) {
  target = std::min(target, vcapacity_);
  vnodes_.reserve(target);
  while (vnodes_.size() < target) vnodes_.push_back(nextWrrNode());
}

InstancePtr WeightedRoundRobinPicker::nextWrrNode() {
  int64_t total = 0;
  wrrNode* selected = nullptr;
  for (auto& n : nodes_) {
    n.current += n.weight;
    total += n.weight;
    if (selected == nullptr || n.current > selected->current) selected = &n;
  }
  if (selected == nullptr) return nullptr;
  selected->current -= total;
  return selected->ins;
}

InstancePtr WeightedRoundRobinPicker::Next(const convoy::Context&, const std::any&) {
  if (vcapacity_ == 0) return nullptr;
  uint64_t idx = (iterator_.state.fetch_add(1, std::memory_order_relaxed) + 1) % vcapacity_;
  {
    std::shared_lock lk(vlock_);
    if (idx < vnodes_.size()) return vnodes_[idx];
  }
  std::unique_lock lk(vlock_);
  uint64_t vsize = vnodes_.size();
  if (idx >= vsize) buildVirtualWrrNodes(idx >= vsize + kBatch ? idx + 1 : vsize + kBatch);
  return vnodes_[idx];
}

uint64_t WeightedRoundRobinPicker::filledSlots() {
  std::shared_lock lk(vlock_);
  return vnodes_.size();
}

InterleavedWeightedRoundRobinPicker::InterleavedWeightedRoundRobinPicker(const std::vector<InstancePtr>& instances,
                                                                         uint64_t offset) {
  const uint64_t size = instances.size();
  for (uint64_t i = 0; i < size; ++i) {
    const auto& in = instances[(i + offset) % size];
    current_.push_back(iwrrNode{in, in->Weight()});
    gcd_ = detail::gcdInt(gcd_, in->Weight());
  }
}

InstancePtr InterleavedWeightedRoundRobinPicker::Next(const convoy::Context&, const std::any&) {
  std::lock_guard lk(lock_);
  if (current_.empty()) current_.swap(next_);
  if (current_.empty()) return nullptr;
  iwrrNode n = std::move(current_.front());
  current_.pop_front();
  n.remainder -= gcd_;
  InstancePtr ins = n.ins;
  if (n.remainder > 0) {
    current_.push_back(std::move(n));
  } else {
    n.remainder = n.ins->Weight();
    next_.push_back(std::move(n));
  }
  return ins;
}

}  // namespace brisk::loadbalance
