// The balancer cache: a BalancerFactory pairs one resolver with one load
// balancer and keeps a Balancer record per target with its latest discovery
// result. Records are re-resolved every RefreshInterval on a ticker shared
// by every record with that interval, the load balancer and the registered
// hooks hear of changes, and a record not picked from between two looks of
// the expiry watcher (every ExpireInterval) is dropped. A cacheable factory
// is shared by every client of the process with the same resolver name,
// balancer name and intervals.
//
//   auto f = lbcache::NewBalancerFactory(resolver, loadbalance::NewWeightedBalancer(), {.Cacheable = true});
//   int id = f->RegisterRebalanceHook([](discovery::Change* ch) { ... });
//   auto b = f->Get(ctx, callee);                 // resolves once per target
//   auto ins = (*b)->GetPicker()->Next(ctx, req);
//   f->DeregisterRebalanceHook(id);
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <string>
#include <unordered_map>
#include <utility>

#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/platform/sync.h"
#include "lib/platform/ticker.h"
#include "lib/rpc/pkg/discovery/discovery.h"
#include "lib/rpc/pkg/loadbalance/loadbalance.h"
#include "lib/rpc/pkg/serviceinfo/registry.h"
#include "lib/rpc/pkg/utils/shared_ticker.h"

namespace brisk::loadbalance::lbcache {

inline constexpr convoy::Duration kDefaultRefreshInterval = std::chrono::seconds(5);
inline constexpr convoy::Duration kDefaultExpireInterval = std::chrono::seconds(15);

struct Options {
  // Re-resolution period; 0 or less means 5 s.
  convoy::Duration RefreshInterval{};
  // Expiry watcher period; 0 or less means 15 s.
  convoy::Duration ExpireInterval{};
  // Kept with the options; the cache registers nothing with it.
  std::shared_ptr<serviceinfo::DiagnosisService> DiagnosisService;
  // Share the factory process-wide under its sharing key.
  bool Cacheable = false;
  // The clock of the refresh ticker and the expiry watcher (the real clock
  // when null). Not part of the sharing key.
  convoy::Clock* Clock = nullptr;
};

// A hook may change the change record before the load balancer sees it.
using Hook = std::function<void(discovery::Change* change)>;

class Hookable {
 public:
  virtual ~Hookable() = default;
  virtual void DeregisterDeleteHook(int id) = 0;
  virtual void DeregisterRebalanceHook(int id) = 0;
  virtual int RegisterDeleteHook(Hook h) = 0;
  virtual int RegisterRebalanceHook(Hook h) = 0;
};

class BalancerFactory;

// What the records of a factory share with it: they may outlive the factory
// by a refresh that is under way when it goes.
struct factoryCore {
  Options opts;
  std::shared_ptr<discovery::Resolver> resolver;
  std::shared_ptr<Loadbalancer> balancer;
  std::shared_ptr<Rebalancer> rebalancer;       // the hook wrapper; null when the balancer cannot rebalance
  std::shared_ptr<Rebalancer> innerRebalancer;  // the balancer itself as a rebalancer
  void renameResultCacheKey(discovery::Result& res) const;
};

// The record of one target.
class Balancer final : public utils::TickerTask, public std::enable_shared_from_this<Balancer> {
 public:
  Balancer(std::shared_ptr<const factoryCore> b, std::string target, discovery::Result res);

  // Marks the record as in use and asks the load balancer for a picker over
  // the current result.
  std::shared_ptr<Picker> GetPicker();
  // The current result; the flag is false only while none is stored.
  std::pair<discovery::Result, bool> GetResult();
  // Re-resolves the target: a failure keeps the old result; a change tells
  // the hooks and the load balancer.
  void Refresh();
  void Tick() override { Refresh(); }

  const std::string& target() const { return target_; }
  // Marked by the expiry watcher and not picked from since (tests).
  bool marked() const { return expire_.load() == 1; }

 private:
  friend class BalancerFactory;
  void close();

  const std::shared_ptr<const factoryCore> b_;
  const std::string target_;
  std::mutex resMu_;
  std::shared_ptr<const discovery::Result> res_;  // replaced whole under resMu_
  std::atomic<int32_t> expire_{0};
  std::shared_ptr<utils::SharedTicker> sharedTicker_;
};

class BalancerFactory final : public Hookable, public std::enable_shared_from_this<BalancerFactory> {
 public:
  BalancerFactory(std::shared_ptr<discovery::Resolver> resolver, std::shared_ptr<Loadbalancer> balancer, Options opts);
  ~BalancerFactory() override;

  // The record of the callee's target, resolving it the first time.
  convoy::Result<std::shared_ptr<Balancer>> Get(const convoy::Context& ctx,
                                                const std::shared_ptr<rpcinfo::EndpointInfo>& target);

  void DeregisterDeleteHook(int id) override { hookable_->DeregisterDeleteHook(id); }
  void DeregisterRebalanceHook(int id) override { hookable_->DeregisterRebalanceHook(id); }
  int RegisterDeleteHook(Hook h) override { return hookable_->RegisterDeleteHook(std::move(h)); }
  int RegisterRebalanceHook(Hook h) override { return hookable_->RegisterRebalanceHook(std::move(h)); }

  const Options& options() const { return opts_; }
  // Whether a record for `target` is cached (tests).
  bool cached(const std::string& target);

 private:
  void watch(const convoy::Ticker& ticker);
  void look();

  std::shared_ptr<factoryCore> core_;
  std::shared_ptr<Hookable> hookable_;
  const Options& opts_;
  convoy::Clock& clock_;
  std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Balancer>> cache_;
  convoy::SingleFlight<std::string, std::shared_ptr<Balancer>> sfg_;
  convoy::ContextWithCancel life_;
  std::jthread watcher_;  // the expiry watcher, stopped with the factory
};

// A factory for the resolver and balancer; with Cacheable, the factory
// already registered under "<resolver>|<balancer>|{<refresh> <expire>}" when
// there is one (its own resolver and balancer then serve this caller too).
std::shared_ptr<BalancerFactory> NewBalancerFactory(std::shared_ptr<discovery::Resolver> resolver,
                                                    std::shared_ptr<Loadbalancer> balancer, Options opts);

// The sharing key of a cacheable factory.
std::string cacheKey(const std::string& resolver, const std::string& balancer, const Options& opts);

// Runs the registered hooks on a copy of each change before the wrapped
// rebalancer sees it.
class hookableRebalancer final : public Rebalancer, public Hookable {
 public:
  explicit hookableRebalancer(std::shared_ptr<Rebalancer> inner) : inner_(std::move(inner)) {}
  void Rebalance(const discovery::Change& change) override;
  void Delete(const discovery::Change& change) override;
  void DeregisterDeleteHook(int id) override;
  void DeregisterRebalanceHook(int id) override;
  int RegisterDeleteHook(Hook h) override;
  int RegisterRebalanceHook(Hook h) override;

 private:
  std::shared_ptr<Rebalancer> inner_;
  std::mutex rebalanceL_;
  int rebalanceIndex_ = 0;
  std::map<int, Hook> rebalanceHooks_;
  std::mutex deleteL_;
  int deleteIndex_ = 0;
  std::map<int, Hook> deleteHooks_;
};

}  // namespace brisk::loadbalance::lbcache
