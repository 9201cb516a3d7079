#include "lib/basekit/perp_pool.h"

#include <algorithm>

#include "lib/basekit/mcache.h"

namespace basekit {

namespace {

struct Registry {
  std::mutex mu;
  std::vector<PerPPoolBase*> pools;
  uint64_t cycles = 0;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

PerPPoolBase::PerPPoolBase(bool noTrim) : noTrim_(noTrim) {}

PerPPoolBase::~PerPPoolBase() {
  if (!registered_) return;
  Registry& r = registry();
  std::lock_guard lk(r.mu);
  r.pools.erase(std::remove(r.pools.begin(), r.pools.end(), this), r.pools.end());
}

void PerPPoolBase::registerForCleanup() {
  Registry& r = registry();
  std::lock_guard lk(r.mu);
  r.pools.push_back(this);
  registered_ = true;
}

void PerPPoolBase::gc() {
  if (noTrim_) return;
  if (skip_.load(std::memory_order_relaxed) > 0) {
    skip_.store(0, std::memory_order_relaxed);
    return;
  }
  const size_t n = shardCount();
  int32_t sum = 0;
  for (size_t i = 0; i < n; i++) sum += shardObjects(i);
  if (size_ > sum || sum <= static_cast<int32_t>(n)) {
    size_ = sum;
    return;
  }
  int32_t dropped = 0;
  for (size_t i = 0; i < n && dropped < size_ / 2; i++) {
    dropped += shardObjects(i);
    dropShard(i);
  }
  size_ = sum - dropped;
}

void PoolCleanup() {
  mcache::DropIdle();
  Registry& r = registry();
  std::lock_guard lk(r.mu);
  r.cycles++;
  if ((r.cycles & 4) == 0) return;
  for (PerPPoolBase* p : r.pools) p->gc();
}

}  // namespace basekit
