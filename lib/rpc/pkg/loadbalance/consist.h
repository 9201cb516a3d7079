// The consistent-hash balancer ("consist"): every call whose request yields
// the same key goes to the same instance, and up to Replica further distinct
// instances follow it in a fixed order. The instances of a result stand on a
// ring of virtual nodes ordered by their XXH3 hash; a key's hash selects the
// first virtual node above it.
//
//   auto opt = loadbalance::NewConsistentHashOption([](const convoy::Context&, const std::any& req) {
//     return userOf(req);
//   });
//   opt.Replica = 2;
//   auto lb = loadbalance::NewConsistBalancer(opt);
//   auto picker = lb->GetPicker(result);
//   auto primary = picker->Next(ctx, req), replica1 = picker->Next(ctx, req);
//   ...; dynamic_cast<rpcinfo::Reusable&>(*picker).Recycle();
//
// A ring without virtual nodes (no instances, every weight 0 under Weighted,
// VirtualFactor 0) yields no instance; a negative weight counts as 0; the
// replicas stop at the number of distinct instances on the ring, less one.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/platform/clock.h"
#include "lib/platform/sync.h"
#include "lib/rpc/pkg/loadbalance/loadbalance.h"
#include "lib/rpc/pkg/rpcinfo/reusable.h"

namespace brisk::loadbalance {

// The key of a call; "" means no key.
using KeyFunc = std::function<std::string(const convoy::Context& ctx, const std::any& request)>;

struct ConsistentHashOption {
  KeyFunc GetKey;
  // Further distinct instances offered after the primary one.
  uint32_t Replica = 0;
  // Virtual nodes per instance, or per unit of weight when Weighted.
  uint32_t VirtualFactor = 0;
  bool Weighted = false;
  // A cached result unused for longer is dropped; 0 or less: never.
  convoy::Duration ExpireDuration{};
  // Time of use and expiry (the real clock when null).
  convoy::Clock* Clock = nullptr;
};

// The usual settings: no replica, 100 virtual nodes per unit of weight,
// weighted, results dropped after 2 minutes without use.
ConsistentHashOption NewConsistentHashOption(KeyFunc getKey);

class consistBalancer;

// A balancer with `opt` as given; GetKey must be set (std::invalid_argument
// otherwise). With ExpireDuration above 0 it joins the expiry daemon.
std::shared_ptr<consistBalancer> NewConsistBalancer(ConsistentHashOption opt);

struct consistResult {
  InstancePtr Primary;
  std::vector<InstancePtr> Replicas;
  std::atomic<int64_t> Touch{0};  // nanoseconds since the epoch of the option's clock
};

// The ring of one discovery result.
class consistInfo {
 public:
  struct virtualNode {
    uint64_t hash;
    size_t realNode;  // index into realNodes
  };
  consistInfo(const std::vector<InstancePtr>& instances, const ConsistentHashOption& opt);

  // The result for key hash `h`, cached; null when the ring has no virtual node.
  std::shared_ptr<consistResult> lookup(uint64_t h, const ConsistentHashOption& opt);
  // The result for `h` against this ring, not cached; null without virtual nodes.
  std::shared_ptr<consistResult> build(uint64_t h) const;

  std::vector<InstancePtr> realNodes;
  std::vector<virtualNode> virtualNodes;  // ascending by hash
  size_t distinctOnRing = 0;              // distinct instances that have virtual nodes
  const uint32_t replica;

  std::shared_mutex mu;
  std::unordered_map<uint64_t, std::shared_ptr<consistResult>> cachedConsistResult;
  convoy::SingleFlight<uint64_t, std::shared_ptr<consistResult>> sfg;
};

class consistBalancer final : public Loadbalancer,
                              public Rebalancer,
                              public std::enable_shared_from_this<consistBalancer> {
 public:
  explicit consistBalancer(ConsistentHashOption opt);

  std::shared_ptr<Picker> GetPicker(const discovery::Result& e) override;
  std::string Name() override { return "consist"; }
  void Rebalance(const discovery::Change& change) override;
  void Delete(const discovery::Change& change) override;
  // Registers the balancer with the process-wide expiry daemon (started by
  // the first registration, waking every 120 s on the daemon's clock).
  void AddToDaemon();

  const ConsistentHashOption& option() const { return opt_; }
  // Removes the results not used for longer than ExpireDuration at `now`.
  void sweep(convoy::TimePoint now);
  // The ring under `cacheKey`, or null (tests).
  std::shared_ptr<consistInfo> ring(const std::string& cacheKey);

 private:
  std::shared_ptr<consistInfo> info(const std::string& cacheKey);

  const ConsistentHashOption opt_;
  convoy::Clock& clock_;
  std::shared_mutex mapMu_;
  std::unordered_map<std::string, std::shared_ptr<consistInfo>> cachedConsistInfo_;
  std::mutex updateLock_;
  convoy::SingleFlight<std::string, std::shared_ptr<consistInfo>> sfg_;
};

// One call's picker: the primary instance first, then each replica, then none.
class consistPicker final : public Picker, public rpcinfo::Reusable, public std::enable_shared_from_this<consistPicker> {
 public:
  InstancePtr Next(const convoy::Context& ctx, const std::any& request) override;
  void Recycle() override;

 private:
  friend class consistBalancer;
  std::shared_ptr<consistBalancer> cb_;
  std::shared_ptr<consistInfo> info_;
  int64_t index_ = 0;
  std::shared_ptr<consistResult> result_;
};

namespace detail {
// The hash of virtual node `j` of an instance (address `addr`) on a ring
// whose longest address is `maxAddr` bytes and whose largest node count has
// `digits` decimal digits.
uint64_t virtualNodeHash(const std::string& addr, size_t maxAddr, size_t digits, uint64_t j);
// Decimal digits of `n` (1 for 0 to 9).
size_t uintLen(uint64_t n);
// The clock the expiry daemon wakes on; takes effect only before it starts.
void setDaemonClock(convoy::Clock* clock);
}  // namespace detail

}  // namespace brisk::loadbalance
