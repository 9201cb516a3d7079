#include "lib/rpc/pkg/loadbalance/consist.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <thread>

#include "lib/basekit/xxhash3.h"
#include "lib/platform/select.h"
#include "lib/platform/ticker.h"
#include "lib/rpc/pkg/utils/free_list.h"

namespace brisk::loadbalance {

namespace {

int64_t stamp(convoy::TimePoint t) { return t.time_since_epoch().count(); }

utils::FreeList<consistPicker>& pickerPool() {
  static auto* pool = new utils::FreeList<consistPicker>();
  return *pool;
}

uint64_t virtualNodeLen(const discovery::Instance& in, const ConsistentHashOption& opt) {
  if (!opt.Weighted) return opt.VirtualFactor;
  // A negative weight counts as no weight at all.
  int w = in.Weight();
  return w > 0 ? uint64_t(opt.VirtualFactor) * uint64_t(w) : 0;
}

// The process-wide expiry daemon: the registered balancers, swept every
// 120 s by one thread that lives as long as the process.
class expiryDaemon {
 public:
  static expiryDaemon& get() {
    static auto* d = new expiryDaemon();
    return *d;
  }
  void setClock(convoy::Clock* c) {
    std::lock_guard lk(startMu_);
    if (!started_) clock_ = c;
  }
  void add(std::shared_ptr<consistBalancer> b) {
    {
      std::unique_lock lk(listMu_);
      balancers_.push_back(std::move(b));
    }
    std::lock_guard lk(startMu_);
    if (started_) return;
    started_ = true;
    // The daemon lives as long as the process, like the balancers it sweeps.
    // Its ticker is made here, so that the thread itself never starts a
    // timer while the process exits.
    convoy::Clock* clock = clock_ ? clock_ : &convoy::RealClock();
    auto ticker = std::make_shared<convoy::Ticker>(*clock, std::chrono::seconds(120));
    std::thread([this, clock, ticker] { run(*clock, *ticker); }).detach();
  }

 private:
  void run(convoy::Clock& clock, const convoy::Ticker& ticker) {
    for (;;) {
      convoy::Select sel;
      sel.Recv(ticker.C());
      if (!sel.Wait(convoy::Background())) return;
      std::shared_lock lk(listMu_);
      convoy::TimePoint now = clock.Now();
      for (const auto& b : balancers_)
        if (b->option().ExpireDuration > convoy::Duration::zero()) b->sweep(now);
    }
  }

  std::mutex startMu_;
  bool started_ = false;
  convoy::Clock* clock_ = nullptr;
  std::shared_mutex listMu_;
  std::vector<std::shared_ptr<consistBalancer>> balancers_;
};

}  // namespace

ConsistentHashOption NewConsistentHashOption(KeyFunc getKey) {
  ConsistentHashOption o;
  o.GetKey = std::move(getKey);
  o.Replica = 0;
  o.VirtualFactor = 100;
  o.Weighted = true;
  o.ExpireDuration = std::chrono::minutes(2);
  return o;
}

std::shared_ptr<consistBalancer> NewConsistBalancer(ConsistentHashOption opt) {
  if (!opt.GetKey) throw std::invalid_argument("ConsistentHashOption.GetKey must be set");
  auto b = std::make_shared<consistBalancer>(std::move(opt));
  if (b->option().ExpireDuration > convoy::Duration::zero()) b->AddToDaemon();
  return b;
}

namespace detail {

size_t uintLen(uint64_t n) {
  size_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

uint64_t virtualNodeHash(const std::string& addr, size_t maxAddr, size_t digits, uint64_t j) {
  std::vector<uint8_t> buf(maxAddr + 1 + digits, 0);
  std::copy(addr.begin(), addr.end(), buf.begin());
  buf[addr.size()] = '#';
  for (size_t pos = buf.size(); j > 0; j /= 10) buf[--pos] = static_cast<uint8_t>(j % 10);
  return basekit::xxhash3::Hash(buf);
}

void setDaemonClock(convoy::Clock* clock) { expiryDaemon::get().setClock(clock); }

}  // namespace detail

consistInfo::consistInfo(const std::vector<InstancePtr>& instances, const ConsistentHashOption& opt)
    : replica(opt.Replica) {
  for (const auto& in : instances)
    if (in) realNodes.push_back(in);
  std::vector<uint64_t> counts;
  uint64_t total = 0, maxCount = 0;
  size_t maxAddr = 0;
  for (const auto& in : realNodes) {
    uint64_t n = virtualNodeLen(*in, opt);
    counts.push_back(n);
    total += n;
    maxCount = std::max(maxCount, n);
    maxAddr = std::max(maxAddr, in->Address().String().size());
  }
  if (total == 0) return;
  const size_t digits = detail::uintLen(maxCount);
  virtualNodes.reserve(total);
  std::vector<uint8_t> buf(maxAddr + 1 + digits);
  std::set<const discovery::Instance*> onRing;
  for (size_t i = 0; i < realNodes.size(); ++i) {
    if (counts[i] == 0) continue;
    onRing.insert(realNodes[i].get());
    // One buffer per instance: the address, '#', then the node's digits as
    // byte values, right-aligned; only the digits change from node to node.
    const std::string addr = realNodes[i]->Address().String();
    std::fill(buf.begin(), buf.end(), 0);
    std::copy(addr.begin(), addr.end(), buf.begin());
    buf[addr.size()] = '#';
    for (uint64_t j = 0; j < counts[i]; ++j) {
      size_t pos = buf.size();
      for (uint64_t v = j; v > 0; v /= 10) buf[--pos] = static_cast<uint8_t>(v % 10);
      virtualNodes.push_back(virtualNode{basekit::xxhash3::Hash(buf), i});
    }
  }
  std::sort(virtualNodes.begin(), virtualNodes.end(),
            [](const virtualNode& a, const virtualNode& b) { return a.hash < b.hash; });
  distinctOnRing = onRing.size();
}

std::shared_ptr<consistResult> consistInfo::build(uint64_t h) const {
  if (virtualNodes.empty()) return nullptr;
  auto res = std::make_shared<consistResult>();
  auto it = std::upper_bound(virtualNodes.begin(), virtualNodes.end(), h,
                             [](uint64_t v, const virtualNode& n) { return v < n.hash; });
  size_t pos = it == virtualNodes.end() ? 0 : static_cast<size_t>(it - virtualNodes.begin());
  res->Primary = realNodes[virtualNodes[pos].realNode];
  // Replicas are distinct instances (by identity): never more than stand
  // on the ring, less the primary, so the walk below always finds the next.
  size_t want = std::min<size_t>(replica, realNodes.size() - 1);
  want = std::min<size_t>(want, distinctOnRing - 1);
  std::set<const discovery::Instance*> seen{res->Primary.get()};
  size_t cur = pos;
  for (size_t k = 0; k < want; ++k) {
    for (size_t step = 0; step < virtualNodes.size(); ++step) {
      cur = (cur + 1) % virtualNodes.size();
      const auto& in = realNodes[virtualNodes[cur].realNode];
      if (seen.insert(in.get()).second) {
        res->Replicas.push_back(in);
        break;
      }
    }
  }
  return res;
}

std::shared_ptr<consistResult> consistInfo::lookup(uint64_t h, const ConsistentHashOption& opt) {
  if (virtualNodes.empty()) return nullptr;
  const bool touch = opt.ExpireDuration > convoy::Duration::zero();
  auto now = [&] { return stamp((opt.Clock ? *opt.Clock : convoy::RealClock()).Now()); };
  {
    std::shared_lock lk(mu);
    auto it = cachedConsistResult.find(h);
    if (it != cachedConsistResult.end()) {
      if (touch) it->second->Touch.store(now());
      return it->second;
    }
  }
  auto made = sfg.Do(h, [&]() -> convoy::Result<std::shared_ptr<consistResult>> {
    {
      std::shared_lock lk(mu);
      if (auto it = cachedConsistResult.find(h); it != cachedConsistResult.end()) return it->second;
    }
    auto r = build(h);
    if (touch) r->Touch.store(now());
    std::unique_lock lk(mu);
    cachedConsistResult[h] = r;
    return r;
  });
  auto r = *made;
  if (touch) r->Touch.store(now());
  return r;
}

consistBalancer::consistBalancer(ConsistentHashOption opt)
    : opt_(std::move(opt)), clock_(opt_.Clock ? *opt_.Clock : convoy::RealClock()) {}

std::shared_ptr<consistInfo> consistBalancer::ring(const std::string& cacheKey) {
  std::shared_lock lk(mapMu_);
  auto it = cachedConsistInfo_.find(cacheKey);
  return it == cachedConsistInfo_.end() ? nullptr : it->second;
}

std::shared_ptr<consistInfo> consistBalancer::info(const std::string& cacheKey) { return ring(cacheKey); }

std::shared_ptr<Picker> consistBalancer::GetPicker(const discovery::Result& e) {
  std::shared_ptr<consistInfo> ci;
  if (e.Cacheable) {
    ci = info(e.CacheKey);
    if (!ci) {
      ci = *sfg_.Do(e.CacheKey, [&]() -> convoy::Result<std::shared_ptr<consistInfo>> {
        if (auto there = info(e.CacheKey)) return there;
        auto made = std::make_shared<consistInfo>(e.Instances, opt_);
        std::unique_lock lk(mapMu_);
        cachedConsistInfo_[e.CacheKey] = made;
        return made;
      });
    }
  } else {
    ci = std::make_shared<consistInfo>(e.Instances, opt_);
  }
  auto p = pickerPool().Take();
  if (!p) p = std::make_shared<consistPicker>();
  p->cb_ = shared_from_this();
  p->info_ = std::move(ci);
  return p;
}

void consistBalancer::Rebalance(const discovery::Change& change) {
  if (!change.Result.Cacheable) return;
  std::lock_guard ul(updateLock_);
  const std::string& key = change.Result.CacheKey;
  auto fresh = std::make_shared<consistInfo>(change.Result.Instances, opt_);
  auto old = info(key);
  if (old) {
    const bool expiring = opt_.ExpireDuration > convoy::Duration::zero();
    const int64_t now = stamp(clock_.Now());
    const int64_t ttl = opt_.ExpireDuration.count();
    std::shared_lock rl(old->mu);
    for (const auto& [h, r] : old->cachedConsistResult) {
      int64_t touched = r->Touch.load();
      if (expiring && now > touched + ttl) continue;
      auto nr = fresh->build(h);
      if (!nr) continue;  // the new ring has nowhere to place it
      if (expiring) nr->Touch.store(touched);
      fresh->cachedConsistResult[h] = std::move(nr);
    }
  }
  std::unique_lock lk(mapMu_);
  cachedConsistInfo_[key] = std::move(fresh);
}

void consistBalancer::Delete(const discovery::Change& change) {
  if (!change.Result.Cacheable) return;
  std::lock_guard ul(updateLock_);
  std::unique_lock lk(mapMu_);
  cachedConsistInfo_.erase(change.Result.CacheKey);
}

void consistBalancer::AddToDaemon() { expiryDaemon::get().add(shared_from_this()); }

void consistBalancer::sweep(convoy::TimePoint now) {
  if (opt_.ExpireDuration <= convoy::Duration::zero()) return;
  std::lock_guard ul(updateLock_);
  std::vector<std::shared_ptr<consistInfo>> rings;
  {
    std::shared_lock lk(mapMu_);
    for (const auto& [_, ci] : cachedConsistInfo_) rings.push_back(ci);
  }
  const int64_t cut = stamp(now) - opt_.ExpireDuration.count();
  for (const auto& ci : rings) {
    std::unique_lock lk(ci->mu);
    std::erase_if(ci->cachedConsistResult, [cut](const auto& kv) { return kv.second->Touch.load() < cut; });
  }
}

InstancePtr consistPicker::Next(const convoy::Context& ctx, const std::any& request) {
  if (!info_ || info_->realNodes.empty()) return nullptr;
  if (!result_) {
    std::string key = cb_->option().GetKey(ctx, request);
    if (key.empty()) return nullptr;
    result_ = info_->lookup(basekit::xxhash3::HashString(key), cb_->option());
    if (!result_) return nullptr;
    index_ = 0;
    return result_->Primary;
  }
  if (index_ < static_cast<int64_t>(result_->Replicas.size())) return result_->Replicas[static_cast<size_t>(index_++)];
  return nullptr;
}

void consistPicker::Recycle() {
  cb_.reset();
  info_.reset();
  index_ = 0;
  result_.reset();
  pickerPool().Put(shared_from_this());
}

}  // namespace brisk::loadbalance
