// A bounded key-value cache in two segments (probation and protected) whose
// entries become stale after a fresh TTL and expire after a longer TTL. A
// loader refreshes missing and expired values in the foreground and stale
// ones in the background; refreshes of one key share one loader call, and
// while the loader keeps failing old values go on being served.
//
//   slru::SLRU<Limiter*> cache(10000, 2h, 1h);
//   cache.Store("tenant-a", l);
//   auto [v, err] = cache.Load(ctx, "tenant-a", loader);   // loader may be empty
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/platform/chan.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/platform/expvar/expvar.h"
#include "lib/platform/sync.h"
#include "lib/storagecore/log/logger.h"
#include "lib/storagecore/meter/emit.h"
#include "lib/storagecore/stats/estimator.h"
#include "lib/storagecore/timex/instant.h"

namespace storagecore::slru {

using Estimator = stats::Estimator;

class RefreshPolicy {
 public:
  virtual ~RefreshPolicy() = default;
  // Whether to refresh, given the current failure rate.
  virtual bool Refresh(double failedRate) = 0;
};

class NoopRefreshPolicy : public RefreshPolicy {
 public:
  bool Refresh(double) override { return true; }
};

// Refreshes a share that falls as the failure rate rises (down to a tenth).
class ProbabilisticRefreshPolicy : public RefreshPolicy {
 public:
  explicit ProbabilisticRefreshPolicy(uint64_t seed) : state_(seed) {}
  bool Refresh(double failedRate) override;

 private:
  std::atomic<uint64_t> state_;
};

std::unique_ptr<ProbabilisticRefreshPolicy> ProbabilisticRefresh(uint64_t seed);

// Loader errors that are definite answers (NotFound, InvalidArgument,
// Unimplemented, AlreadyExists), not failures.
bool DefaultDeterminedErr(const convoy::Error& err);
// Loader errors stored like values (NotFound).
bool DefaultCachedErr(const convoy::Error& err);

// The smallest capacity: below it the probation segment would hold nothing
// and the cache would stop evicting.
inline constexpr int64_t kMinCapacity = 4;

struct State {
  double HitRatio = 0;
  double FailedRatio = 0;
};

struct Meter {
  double HitRatio = 0;
  double FailedRatio = 0;
  int64_t Size = 0;
  // {"HitRatio":0.98,"FailedRatio":0.00,"Size":12}
  std::string JSON() const;
};

// Runs background refreshes on a few workers of its own; a job offered while
// the queue is full is dropped (the entry stays servable and is tried again
// once it is stale again).
class RefreshPool {
 public:
  static constexpr int kWorkers = 4;
  static constexpr int kQueue = 64;
  RefreshPool() = default;
  RefreshPool(const RefreshPool&) = delete;
  RefreshPool& operator=(const RefreshPool&) = delete;
  ~RefreshPool();
  bool Offer(std::function<void()> job);

 private:
  std::mutex mu_;
  bool started_ = false;
  std::atomic<bool> stopping_{false};
  convoy::Chan<std::function<void()>> jobs_{kQueue};
  std::vector<std::jthread> workers_;
};

template <typename V>
class SLRU {
 public:
  // What a loader returns: a value and an error (both may be set: a cached
  // error keeps its value).
  struct Loaded {
    std::optional<V> value;
    convoy::Error err;
  };
  using Refresher = std::function<Loaded(const convoy::Context&, const std::string&)>;
  // The record of an evicted or deleted entry.
  struct Entry {
    bool Stage = true;
    convoy::Error Err;
    int64_t UpdatedAt = 0;
    V Value{};
  };
  using DieOutCallback = std::function<void(const std::string&, const Entry&)>;
  using ErrPredicate = std::function<bool(const convoy::Error&)>;
  using Job = std::function<void()>;
  struct KV {
    std::string Key;
    V Value;
  };
  struct Element {
    uint8_t ListID = 0;  // 0 probation, 1 protected
    std::string Key;
    V Value;
  };

  // A capacity below kMinCapacity is raised to it.
  SLRU(int64_t cap, int64_t ttl, int64_t freshTTL)
      : cap_(std::max(cap, kMinCapacity)),
        stageCap_(cap_ * 3 / 10),
        stableCap_(cap_ * 7 / 10),
        failedEstimator_(std::make_shared<Estimator>(500, 0)),
        policy_(std::make_shared<NoopRefreshPolicy>()),
        hitEstimator_(std::make_shared<Estimator>(500, 1)),
        ttl_(ttl),
        freshTTL_(freshTTL),
        isCachedErr_(DefaultCachedErr),
        isDeterminedErr_(DefaultDeterminedErr) {
    kvs_.reserve(static_cast<size_t>(cap_));
    head(&stage_);
    head(&stable_);
  }
  SLRU(const SLRU&) = delete;
  SLRU& operator=(const SLRU&) = delete;

  SLRU* WithEvictCallBack(DieOutCallback f) { return set(callBackFunc_, std::move(f)); }
  SLRU* WithCachedErr(ErrPredicate f) { return set(isCachedErr_, std::move(f)); }
  SLRU* WithDeterminedErr(ErrPredicate f) { return set(isDeterminedErr_, std::move(f)); }
  SLRU* WithFailedEstimator(std::shared_ptr<Estimator> e) { return set(failedEstimator_, std::move(e)); }
  SLRU* WithHitEstimator(std::shared_ptr<Estimator> e) { return set(hitEstimator_, std::move(e)); }
  SLRU* WithRefreshTimeout(int64_t d) { return set(refreshTimeout_, d); }
  SLRU* WithRefreshCh(convoy::Chan<Job> ch) { return set(refreshCh_, std::optional<convoy::Chan<Job>>(std::move(ch))); }
  SLRU* WithGetRefreshTimeout(std::function<int64_t()> f) { return set(getRefreshTimeout_, std::move(f)); }
  SLRU* WithMaxAllowedFailed(int32_t n) { return set(allowedFailed_, int64_t{20} * n); }
  SLRU* WithProbabilisticRefresh() {
    return set(policy_, std::shared_ptr<RefreshPolicy>(ProbabilisticRefresh(static_cast<uint64_t>(timex::UnixNow()))));
  }
  SLRU* WithRefreshPolicy(std::shared_ptr<RefreshPolicy> p) { return set(policy_, std::move(p)); }
  // Publishes the cache's `Meter` under `name` (nothing when taken). The
  // variable reads the cache, so the cache must outlive the process's use of
  // the registry.
  SLRU* WithMeterVar(const std::string& name) {
    meter::PublishMeter(name, std::make_shared<convoy::expvar::Func>(
                                  [this] { return nlohmann::json::parse(Meter().JSON()); }));
    return this;
  }

  void Store(const std::string& key, V value) { store(key, std::move(value), {}); }

  std::optional<V> Get(const std::string& key) {
    auto [st, v, err] = load(key);
    (void)err;
    if (st == kMissing) return std::nullopt;
    return v;
  }

  std::pair<std::optional<V>, convoy::Error> Load(const convoy::Context& ctx, const std::string& key,
                                                  const Refresher& loader) {
    auto [st, v, err] = load(key);
    if (st == kMissing) {
      if (!loader) return {std::nullopt, {}};
      Loaded r = refresh(ctx, key, loader, true);
      return {std::move(r.value), r.err};
    }
    if (st == kFresh || !loader) return {std::move(v), err};
    if (!policy_->Refresh(failedEstimator_->Rate())) return {std::move(v), err};
    if (st == kStale) {
      Job job = [this, key, loader] { Refresh(convoy::Background(), key, loader); };
      if (!(refreshCh_ && refreshCh_->TrySend(Job(job)).ok())) pool_.Offer(std::move(job));
      return {std::move(v), err};
    }
    Loaded r = Refresh(ctx, key, loader);
    if (r.err.ok() || isCachedErr_(r.err)) return {std::move(r.value), r.err};
    return {std::move(v), err};
  }

  Loaded Refresh(const convoy::Context& ctx, const std::string& key, const Refresher& loader) {
    return refresh(ctx, key, loader, false);
  }

  void WarmUp(const std::vector<KV>& kvs) {
    const int64_t now = timex::Now().Nano();
    const int64_t ttl = ttl_.load();
    std::lock_guard lk(mu_);
    for (const KV& kv : kvs) {
      if (kvs_.count(kv.Key)) continue;
      int64_t at = now;
      if (ttl > 0) at += std::uniform_int_distribution<int64_t>(0, 4 * ttl - 1)(rng_);
      auto n = std::make_unique<Node>();
      n->Key = kv.Key;
      n->Value = kv.Value;
      n->UpdatedAt = at;
      if (stableSize_ < stableCap_) {
        n->Stage = false;
        add(&stable_, n.get());
        stableSize_++;
      } else if (stageSize_ < stageCap_) {
        add(&stage_, n.get());
        stageSize_++;
      } else {
        continue;
      }
      kvs_.emplace(kv.Key, std::move(n));
    }
  }

  void Delete(const std::string& key) {
    std::lock_guard lk(mu_);
    auto it = kvs_.find(key);
    if (it == kvs_.end()) return;
    Node* n = it->second.get();
    unlink(n);
    if (callBackFunc_) callBackFunc_(key, record(*n));
    (n->Stage ? stageSize_ : stableSize_)--;
    kvs_.erase(it);
  }

  void Expire(const std::string& key) {
    const int64_t ttl = ttl_.load();
    const int64_t now = timex::Now().Nano();
    std::lock_guard lk(mu_);
    auto it = kvs_.find(key);
    if (it != kvs_.end() && now - it->second->UpdatedAt < ttl) it->second->UpdatedAt = now - ttl;
  }

  void Range(const std::function<bool(uint8_t, const std::string&, const V&)>& visit) {
    std::vector<Element> els;
    {
      std::lock_guard lk(mu_);
      els.reserve(kvs_.size());
      for (const auto& [k, n] : kvs_) els.push_back(Element{static_cast<uint8_t>(n->Stage ? 0 : 1), k, n->Value});
    }
    for (const auto& e : els) {
      if (!visit(e.ListID, e.Key, e.Value)) return;
    }
  }

  int64_t Size() {
    std::lock_guard lk(mu_);
    return static_cast<int64_t>(kvs_.size());
  }
  slru::State State() const { return {hitEstimator_->Rate(), failedEstimator_->Rate()}; }
  slru::Meter Meter() {
    const auto s = State();
    return {s.HitRatio, s.FailedRatio, Size()};
  }

  void SetCacheTTL(int64_t ttl, int64_t freshTTL) {
    ttl_.store(ttl);
    freshTTL_.store(freshTTL);
  }
  int64_t CacheTTL() const { return ttl_.load(); }
  int64_t CacheFreshTTL() const { return freshTTL_.load(); }

  int64_t stageCap() const { return stageCap_; }
  int64_t stableCap() const { return stableCap_; }
  int64_t failed() const { return failed_.load(); }

 private:
  enum LoadState { kMissing = 0, kFresh = 1, kStale = 2, kExpired = 3 };

  struct Node {
    std::string Key;
    Node* prev = nullptr;
    Node* next = nullptr;
    bool Stage = true;
    convoy::Error Err;
    int64_t UpdatedAt = 0;
    V Value{};
  };

  template <typename F, typename T>
  SLRU* set(F& field, T&& v) {
    field = std::forward<T>(v);
    return this;
  }

  static void head(Node* h) { h->prev = h->next = h; }
  static void add(Node* h, Node* n) {
    n->prev = h;
    n->next = h->next;
    h->next->prev = n;
    h->next = n;
  }
  static void unlink(Node* n) {
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->prev = n->next = n;
  }
  static Node* unlinkTail(Node* h) {
    if (h->prev == h) return nullptr;
    Node* t = h->prev;
    unlink(t);
    return t;
  }
  static Entry record(const Node& n) { return Entry{n.Stage, n.Err, n.UpdatedAt, n.Value}; }

  // `missing`: the caller found no entry. A call for the key that finished
  // between that look-up and this one has stored it already; its entry is
  // then taken instead of loading again.
  Loaded refresh(const convoy::Context& ctx, const std::string& key, const Refresher& loader, bool missing) {
    const int64_t limit = getRefreshTimeout_ ? getRefreshTimeout_() : refreshTimeout_;
    auto [rctx, cancel] = convoy::WithTimeout(ctx, std::chrono::nanoseconds(limit));
    bool reused = false;
    bool leaderStored = false;
    auto res = flight_.Do(rctx, key, [&]() -> convoy::Result<Loaded> {
      if (missing) {
        std::lock_guard lk(mu_);
        if (auto it = kvs_.find(key); it != kvs_.end()) {
          reused = true;
          return Loaded{it->second->Value, it->second->Err};
        }
      }
      Loaded got = loader(rctx, key);
      // Stored before the call is let go, so a caller that arrives after it
      // finds the entry instead of loading again.
      if (got.err.ok()) {
        store(key, got.value.value_or(V{}), {});
      } else if (isCachedErr_(got.err)) {
        store(key, got.value.value_or(V{}), got.err);
      }
      leaderStored = true;
      return got;
    });
    cancel();
    Loaded r = res ? std::move(*res) : Loaded{std::nullopt, res.error()};
    if (reused) return r;
    if (r.err.ok()) {
      lowerFailed();
      if (!leaderStored) store(key, r.value.value_or(V{}), {});
      failedEstimator_->Count(false);
      return r;
    }
    if (isCachedErr_(r.err)) {
      lowerFailed();
      if (!leaderStored) store(key, r.value.value_or(V{}), r.err);
    } else {
      int64_t f = failed_.load();
      if (f < 1000) failed_.compare_exchange_strong(f, f + 20);
      const int64_t now = timex::Now().Nano();
      std::lock_guard lk(mu_);
      if (auto it = kvs_.find(key); it != kvs_.end()) it->second->UpdatedAt = now;
    }
    failedEstimator_->Count(!isDeterminedErr_(r.err));
    return r;
  }

  void lowerFailed() {
    int64_t f = failed_.load();
    if (f > 0) failed_.compare_exchange_strong(f, f - 1);
  }

  // Under mu_.
  void access(Node* n) {
    unlink(n);
    if (n->Stage) {
      if (!n->Err.ok()) {
        add(&stage_, n);
        return;
      }
      n->Stage = false;
      add(&stable_, n);
      stageSize_--;
      stableSize_++;
    } else {
      add(&stable_, n);
    }
    if (stableSize_ > stableCap_) {
      Node* t = unlinkTail(&stable_);
      t->Stage = true;
      add(&stage_, t);
      stageSize_++;
      stableSize_--;
    }
  }

  std::tuple<LoadState, std::optional<V>, convoy::Error> load(const std::string& key) {
    const int64_t now = timex::Now().Nano();
    std::lock_guard lk(mu_);
    auto it = kvs_.find(key);
    if (it == kvs_.end()) {
      hitEstimator_->Count(false);
      return {kMissing, std::nullopt, {}};
    }
    Node* n = it->second.get();
    access(n);
    hitEstimator_->Count(true);
    const int64_t age = now - n->UpdatedAt;
    LoadState st = kExpired;
    if (age < freshTTL_.load()) {
      st = kFresh;
    } else if (age <= ttl_.load() || (allowedFailed_ > 0 && failed_.load() > allowedFailed_)) {
      st = kStale;
      n->UpdatedAt = now;
    }
    return {st, n->Value, n->Err};
  }

  void store(const std::string& key, V value, convoy::Error err) {
    const int64_t now = timex::Now().Nano();
    std::optional<std::pair<std::string, Entry>> evicted;
    {
      std::lock_guard lk(mu_);
      if (auto it = kvs_.find(key); it != kvs_.end()) {
        it->second->UpdatedAt = now;
        it->second->Value = std::move(value);
        it->second->Err = std::move(err);
        return;
      }
      if (stageSize_ >= stageCap_) {
        if (Node* t = unlinkTail(&stage_)) {
          auto victim = kvs_.find(t->Key);
          if (callBackFunc_) evicted.emplace(t->Key, record(*t));
          kvs_.erase(victim);
          stageSize_--;
        } else {
          log::Debugf("tail不存在, size: %v, cap: %v, key: %v\n", stageSize_, stageCap_, key);
        }
      }
      auto n = std::make_unique<Node>();
      n->Key = key;
      n->Value = std::move(value);
      n->Err = std::move(err);
      n->UpdatedAt = now;
      add(&stage_, n.get());
      stageSize_++;
      kvs_.emplace(key, std::move(n));
    }
    if (evicted) callBackFunc_(evicted->first, evicted->second);
  }

  const int64_t cap_;
  const int64_t stageCap_;
  const int64_t stableCap_;
  int64_t allowedFailed_ = 200;
  std::atomic<int64_t> failed_{0};
  std::shared_ptr<Estimator> failedEstimator_;
  std::shared_ptr<RefreshPolicy> policy_;
  std::shared_ptr<Estimator> hitEstimator_;
  std::atomic<int64_t> ttl_;
  std::atomic<int64_t> freshTTL_;
  int64_t refreshTimeout_ = 5000000000;
  std::optional<convoy::Chan<Job>> refreshCh_;
  ErrPredicate isCachedErr_;
  ErrPredicate isDeterminedErr_;
  convoy::SingleFlight<std::string, Loaded> flight_;
  std::mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<Node>> kvs_;
  Node stage_;
  int64_t stageSize_ = 0;
  Node stable_;
  int64_t stableSize_ = 0;
  DieOutCallback callBackFunc_;
  std::function<int64_t()> getRefreshTimeout_;
  std::mt19937_64 rng_{static_cast<uint64_t>(timex::UnixNow())};
  // Last: its workers are stopped before anything they use goes away.
  RefreshPool pool_;
};

}  // namespace storagecore::slru
