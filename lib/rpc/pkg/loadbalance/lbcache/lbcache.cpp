#include "lib/rpc/pkg/loadbalance/lbcache/lbcache.h"

#include <map>
#include <vector>

#include "lib/platform/duration.h"
#include "lib/platform/format.h"
#include "lib/platform/select.h"
#include "lib/platform/ticker.h"
#include "lib/rpc/pkg/rpclog/logger.h"
#include "lib/rpc/pkg/utils/worker_local.h"

namespace brisk::loadbalance::lbcache {

namespace {

Options withDefaults(Options o) {
  if (o.RefreshInterval <= convoy::Duration::zero()) o.RefreshInterval = kDefaultRefreshInterval;
  if (o.ExpireInterval <= convoy::Duration::zero()) o.ExpireInterval = kDefaultExpireInterval;
  return o;
}

// Process-wide registries; like the factories and tickers they hold, they
// live as long as the process.
struct factoryRegistry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<BalancerFactory>> factories;
};
factoryRegistry& factories() {
  static auto* r = new factoryRegistry();
  return *r;
}

struct tickerRegistry {
  std::mutex mu;
  std::map<std::pair<convoy::Duration, convoy::Clock*>, std::shared_ptr<utils::SharedTicker>> tickers;
};
tickerRegistry& tickers() {
  static auto* r = new tickerRegistry();
  return *r;
}

// The one shared ticker of `interval` on `clock`, with `task` added to it.
std::shared_ptr<utils::SharedTicker> getSharedTicker(const std::shared_ptr<utils::TickerTask>& task,
                                                     convoy::Duration interval, convoy::Clock* clock) {
  auto& reg = tickers();
  std::shared_ptr<utils::SharedTicker> t;
  {
    std::lock_guard lk(reg.mu);
    auto& slot = reg.tickers[{interval, clock}];
    if (!slot) slot = std::make_shared<utils::SharedTicker>(interval, clock);
    t = slot;
  }
  t->Add(task);
  return t;
}

}  // namespace

std::string cacheKey(const std::string& resolver, const std::string& balancer, const Options& opts) {
  return convoy::Sprintf("%s|%s|{%s %s}", resolver, balancer, convoy::FormatDuration(opts.RefreshInterval),
                         convoy::FormatDuration(opts.ExpireInterval));
}

std::shared_ptr<BalancerFactory> NewBalancerFactory(std::shared_ptr<discovery::Resolver> resolver,
                                                    std::shared_ptr<Loadbalancer> balancer, Options opts) {
  opts = withDefaults(std::move(opts));
  if (!opts.Cacheable) return std::make_shared<BalancerFactory>(std::move(resolver), std::move(balancer), opts);
  std::string key = cacheKey(resolver->Name(), balancer->Name(), opts);
  auto& reg = factories();
  std::lock_guard lk(reg.mu);
  auto& slot = reg.factories[key];
  if (!slot) slot = std::make_shared<BalancerFactory>(std::move(resolver), std::move(balancer), opts);
  return slot;
}

void factoryCore::renameResultCacheKey(discovery::Result& res) const {
  res.CacheKey = resolver->Name() + ":" + res.CacheKey;
}

BalancerFactory::BalancerFactory(std::shared_ptr<discovery::Resolver> resolver, std::shared_ptr<Loadbalancer> balancer,
                                 Options opts)
    : core_(std::make_shared<factoryCore>()),
      opts_(core_->opts),
      clock_(opts.Clock ? *opts.Clock : convoy::RealClock()),
      life_(convoy::WithCancel(convoy::Background())) {
  core_->opts = withDefaults(std::move(opts));
  core_->resolver = std::move(resolver);
  core_->balancer = std::move(balancer);
  if (auto rb = std::dynamic_pointer_cast<Rebalancer>(core_->balancer)) {
    auto hooks = std::make_shared<hookableRebalancer>(rb);
    core_->innerRebalancer = rb;
    core_->rebalancer = hooks;
    hookable_ = hooks;
  } else {
    // A balancer that cannot rebalance: registrations give 0 and keep nothing.
    struct noopHookRebalancer final : Hookable {
      void DeregisterDeleteHook(int) override {}
      void DeregisterRebalanceHook(int) override {}
      int RegisterDeleteHook(Hook) override { return 0; }
      int RegisterRebalanceHook(Hook) override { return 0; }
    };
    hookable_ = std::make_shared<noopHookRebalancer>();
  }
  // The ticker is made here, not on the watcher, so that a watcher of a
  // factory made just before the process exits never starts a timer while
  // the clock is going away.
  auto ticker = std::make_shared<convoy::Ticker>(clock_, opts_.ExpireInterval);
  watcher_ = std::jthread(utils::InheritWorker([this, ticker] { watch(*ticker); }));
}

BalancerFactory::~BalancerFactory() {
  life_.cancel();
  if (watcher_.joinable()) watcher_.join();
  std::vector<std::shared_ptr<Balancer>> left;
  {
    std::unique_lock lk(mu_);
    for (auto& [_, b] : cache_) left.push_back(std::move(b));
    cache_.clear();
  }
  // The records leave their ticker; the balancer keeps its state, as it
  // goes with this factory.
  for (const auto& b : left)
    if (b->sharedTicker_) b->sharedTicker_->Delete(b);
}

bool BalancerFactory::cached(const std::string& target) {
  std::shared_lock lk(mu_);
  return cache_.contains(target);
}

convoy::Result<std::shared_ptr<Balancer>> BalancerFactory::Get(const convoy::Context& ctx,
                                                               const std::shared_ptr<rpcinfo::EndpointInfo>& target) {
  std::string key = core_->resolver->Target(ctx, target);
  {
    std::shared_lock lk(mu_);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  }
  return sfg_.Do(ctx, key, [&]() -> convoy::Result<std::shared_ptr<Balancer>> {
    {
      std::shared_lock lk(mu_);
      if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    }
    auto res = core_->resolver->Resolve(ctx, key);
    if (!res) return convoy::Unexpected(res.error());
    core_->renameResultCacheKey(*res);
    auto bl = std::make_shared<Balancer>(core_, key, std::move(*res));
    bl->sharedTicker_ = getSharedTicker(bl, opts_.RefreshInterval, opts_.Clock);
    std::unique_lock lk(mu_);
    cache_[key] = bl;
    return bl;
  });
}

void BalancerFactory::watch(const convoy::Ticker& ticker) {
  for (;;) {
    convoy::Select sel;
    sel.Recv(ticker.C());
    if (!sel.Wait(life_.ctx)) return;
    look();
  }
}

void BalancerFactory::look() {
  std::vector<std::shared_ptr<Balancer>> gone;
  {
    std::unique_lock lk(mu_);
    for (auto it = cache_.begin(); it != cache_.end();) {
      int32_t fresh = 0;
      if (it->second->expire_.compare_exchange_strong(fresh, 1)) {
        ++it;  // marked: it stays unless picked from before the next look
      } else {
        gone.push_back(std::move(it->second));
        it = cache_.erase(it);
      }
    }
  }
  for (const auto& b : gone) b->close();
}

Balancer::Balancer(std::shared_ptr<const factoryCore> b, std::string target, discovery::Result res)
    : b_(std::move(b)), target_(std::move(target)), res_(std::make_shared<const discovery::Result>(std::move(res))) {}

std::shared_ptr<Picker> Balancer::GetPicker() {
  expire_.store(0);
  std::shared_ptr<const discovery::Result> res;
  {
    std::lock_guard lk(resMu_);
    res = res_;
  }
  return b_->balancer->GetPicker(*res);
}

std::pair<discovery::Result, bool> Balancer::GetResult() {
  std::lock_guard lk(resMu_);
  if (!res_) return {discovery::Result{}, false};
  return {*res_, true};
}

void Balancer::Refresh() {
  auto res = b_->resolver->Resolve(convoy::Background(), target_);
  if (!res) {
    rpclog::Warnf("BRISK: resolver refresh failed, key=%s error=%s", target_, res.error().Text());
    return;
  }
  b_->renameResultCacheKey(*res);
  auto next = std::make_shared<const discovery::Result>(std::move(*res));
  if (b_->rebalancer) {
    std::shared_ptr<const discovery::Result> prev;
    {
      std::lock_guard lk(resMu_);
      prev = res_;
    }
    auto [change, changed] = b_->resolver->Diff(next->CacheKey, *prev, *next);
    if (changed) b_->rebalancer->Rebalance(change);
  }
  std::lock_guard lk(resMu_);
  res_ = std::move(next);
}

void Balancer::close() {
  if (b_->innerRebalancer) {
    discovery::Change change;
    change.Result.Cacheable = true;
    {
      std::lock_guard lk(resMu_);
      change.Result.CacheKey = res_->CacheKey;
    }
    b_->innerRebalancer->Delete(change);
  }
  if (sharedTicker_) sharedTicker_->Delete(shared_from_this());
}

void hookableRebalancer::Rebalance(const discovery::Change& change) {
  discovery::Change copy = change;
  {
    std::lock_guard lk(rebalanceL_);
    for (auto& [_, h] : rebalanceHooks_) h(&copy);
  }
  inner_->Rebalance(copy);
}

void hookableRebalancer::Delete(const discovery::Change& change) {
  discovery::Change copy = change;
  {
    std::lock_guard lk(deleteL_);
    for (auto& [_, h] : deleteHooks_) h(&copy);
  }
  inner_->Delete(copy);
}

int hookableRebalancer::RegisterRebalanceHook(Hook h) {
  std::lock_guard lk(rebalanceL_);
  int id = rebalanceIndex_++;
  rebalanceHooks_[id] = std::move(h);
  return id;
}

void hookableRebalancer::DeregisterRebalanceHook(int id) {
  std::lock_guard lk(rebalanceL_);
  rebalanceHooks_.erase(id);
}

int hookableRebalancer::RegisterDeleteHook(Hook h) {
  std::lock_guard lk(deleteL_);
  int id = deleteIndex_++;
  deleteHooks_[id] = std::move(h);
  return id;
}

void hookableRebalancer::DeregisterDeleteHook(int id) {
  std::lock_guard lk(deleteL_);
  deleteHooks_.erase(id);
}

}  // namespace brisk::loadbalance::lbcache
