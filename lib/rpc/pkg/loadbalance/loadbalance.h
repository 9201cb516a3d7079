// Load balancing: a Loadbalancer turns a discovery result into a Picker,
// which hands out one instance per Next. A balancer that also implements
// Rebalancer keeps state per cache key and hears when the result under a key
// changed or was dropped.
//
//   auto lb = loadbalance::NewWeightedBalancer();          // "weight_round_robin"
//   auto picker = lb->GetPicker(result);                   // cached per result.CacheKey
//   std::shared_ptr<discovery::Instance> ins = picker->Next(ctx, request);   // null: nothing to call
//
// Instances whose weight is 0 or below are left out, each with one warning
// every time a picker is made from a result that holds them.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/platform/context.h"
#include "lib/platform/sync.h"
#include "lib/rpc/pkg/discovery/discovery.h"

namespace brisk::loadbalance {

using InstancePtr = std::shared_ptr<discovery::Instance>;

class Picker {
 public:
  virtual ~Picker() = default;
  // The next instance; null when there is nothing to call.
  virtual InstancePtr Next(const convoy::Context& ctx, const std::any& request) = 0;
};

class Loadbalancer {
 public:
  virtual ~Loadbalancer() = default;
  virtual std::shared_ptr<Picker> GetPicker(const discovery::Result& result) = 0;
  virtual std::string Name() = 0;
};

class Rebalancer {
 public:
  virtual ~Rebalancer() = default;
  virtual void Delete(const discovery::Change& change) = 0;
  virtual void Rebalance(const discovery::Change& change) = 0;
};

// The weighted round-robin balancer (kind 0), the client's default.
std::shared_ptr<Loadbalancer> NewWeightedBalancer();
std::shared_ptr<Loadbalancer> NewWeightedRoundRobinBalancer();
// Interleaved weighted round robin (kind 1), "interleaved_weighted_round_robin".
std::shared_ptr<Loadbalancer> NewInterleavedWeightedRoundRobinBalancer();
// Weighted random, "weight_random".
std::shared_ptr<Loadbalancer> NewWeightedRandomBalancer();

// The round-robin counter, alone on its cache line.
struct alignas(64) round {
  std::atomic<uint64_t> state{0};
  uint64_t pad_[7]{};
};

class RoundRobinPicker final : public Picker {
 public:
  explicit RoundRobinPicker(std::vector<InstancePtr> instances);
  InstancePtr Next(const convoy::Context& ctx, const std::any& request) override;

 private:
  const uint64_t size_;
  const std::vector<InstancePtr> instances_;
  round iterator_;
};

// Weighted round robin over one period of S/G virtual slots (S the weight
// sum, G the weights' greatest common divisor), filled lazily by the smooth
// step in batches of 500.
class WeightedRoundRobinPicker final : public Picker {
 public:
  // Node order is the instances' order rotated by `offset`.
  WeightedRoundRobinPicker(const std::vector<InstancePtr>& instances, uint64_t offset);
  InstancePtr Next(const convoy::Context& ctx, const std::any& request) override;
  // Slots filled so far (tests).
  uint64_t filledSlots();

  static constexpr uint64_t kBatch = 500;

 private:
  struct wrrNode {
    InstancePtr ins;
    int64_t weight;
    int64_t current = 0;
  };
  void buildVirtualWrrNodes(uint64_t target);  // under the write lock
  InstancePtr nextWrrNode();

  std::vector<wrrNode> nodes_;
  uint64_t size_;
  round iterator_;
  uint64_t vcapacity_ = 0;
  // vnodes_[i] is filled for i < vnodes_.size(); the period grows only as
  // far as picks have reached, so a large weight sum costs nothing up front.
  std::vector<InstancePtr> vnodes_;
  std::shared_mutex vlock_;
};

class InterleavedWeightedRoundRobinPicker final : public Picker {
 public:
  InterleavedWeightedRoundRobinPicker(const std::vector<InstancePtr>& instances, uint64_t offset);
  InstancePtr Next(const convoy::Context& ctx, const std::any& request) override;

 private:
  struct iwrrNode {
    InstancePtr ins;
    int64_t remainder;
  };
  std::deque<iwrrNode> current_, next_;
  int64_t gcd_ = 0;
  std::mutex lock_;
};

class DummyPicker final : public Picker {
 public:
  InstancePtr Next(const convoy::Context&, const std::any&) override { return nullptr; }
};

namespace detail {
// Euclid's algorithm; gcdInt(0, w) is w.
int64_t gcdInt(int64_t a, int64_t b);
// The picker the weighted balancer of `kind` makes for `instances`
// (0 round robin / weighted round robin, 1 interleaved, other random).
std::shared_ptr<Picker> createPicker(int kind, const std::vector<InstancePtr>& instances);
}  // namespace detail

}  // namespace brisk::loadbalance
