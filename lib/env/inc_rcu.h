// IncRCU: an integer-keyed cache whose reads take no lock. A writer copies the
// whole read map, adds its key and publishes the copy with a compare-and-swap;
// after `maxCAS` lost races it falls back to a locked overflow map. Suits
// caches that fill during warm-up and then stay stable.
//
//   env::IncRCU<LineInfo> cache(256, 1000);
//   if (auto v = cache.GetByI64(pc)) use(*v);
//   cache.SetByI64(pc, info);   // true when the key was already there
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "lib/basekit/epoch.h"

namespace env {

// A value equal to V{} counts as absent, as if never stored.
template <typename V>
class IncRCU {
 public:
  using Map = std::unordered_map<int64_t, V>;

  // NewRCUI64: an empty read map of the given capacity and the bound.
  IncRCU(size_t capacity, int maxCAS) : maxCAS_(maxCAS), bp_() {
    auto* m = new Map();
    m->reserve(capacity);
    p_.store(m, std::memory_order_release);
  }
  ~IncRCU() { delete p_.load(std::memory_order_acquire); }
  IncRCU(const IncRCU&) = delete;
  IncRCU& operator=(const IncRCU&) = delete;

  std::optional<V> GetByI64(int64_t key) {
    {
      basekit::EpochGuard g;
      const Map* m = p_.load(std::memory_order_acquire);
      if (auto it = m->find(key); it != m->end() && !(it->second == V{})) return it->second;
    }
    std::optional<V> found;
    {
      std::shared_lock lk(mux_);
      if (auto it = bp_.find(key); it != bp_.end()) found = it->second;
    }
    if (found) SetByI64(key, *found);  // promote into the read map
    return found;
  }

  bool SetByI64(int64_t key, V value) {
    for (int attempt = 0; attempt < maxCAS_; ++attempt) {
      basekit::EpochGuard g;
      const Map* cur = p_.load(std::memory_order_acquire);
      if (auto it = cur->find(key); it != cur->end() && !(it->second == V{})) return true;
      auto* next = new Map();
      next->reserve(cur->size() + 1);
      next->insert(cur->begin(), cur->end());
      (*next)[key] = value;
      if (p_.compare_exchange_strong(cur, next, std::memory_order_acq_rel)) {
        basekit::Retire(const_cast<Map*>(cur), [](void* p) { delete static_cast<Map*>(p); });
        return false;
      }
      delete next;
    }
    std::unique_lock lk(mux_);
    if (auto it = bp_.find(key); it != bp_.end()) return true;
    bp_[key] = std::move(value);
    return false;
  }

  // For tests: whether the overflow map holds the key.
  bool inOverflow(int64_t key) const {
    std::shared_lock lk(mux_);
    return bp_.count(key) != 0;
  }

 private:
  std::atomic<const Map*> p_;
  const int maxCAS_;
  mutable std::shared_mutex mux_;
  Map bp_;
};

}  // namespace env
