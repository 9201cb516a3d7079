// A per-processor object pool and its trimming rule. Nothing runs the rule by
// itself: whoever owns the process's housekeeping calls PoolCleanup() at the
// cadence it wants (each call is one cleanup cycle).
//
//   basekit::PerPPool<Frame> frames([] { return std::make_unique<Frame>(); });
//   auto f = frames.Get();  ...  frames.Put(std::move(f));
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/basekit/runtimex.h"

namespace basekit {

// The trimming state and rule shared by every per-processor pool.
class PerPPoolBase {
 public:
  virtual ~PerPPoolBase();
  PerPPoolBase(const PerPPoolBase&) = delete;
  PerPPoolBase& operator=(const PerPPoolBase&) = delete;

  // One trimming pass: drops about half of what the pool held at the last
  // pass, shard by shard, unless the pool was starved since then.
  void gc();

  int32_t recordedSize() const { return size_; }
  int32_t skipCount() const { return skip_.load(std::memory_order_relaxed); }

 protected:
  explicit PerPPoolBase(bool noTrim);
  // Registers for PoolCleanup; called by the derived constructor.
  void registerForCleanup();

  virtual size_t shardCount() const = 0;
  virtual int32_t shardObjects(size_t i) = 0;
  virtual void dropShard(size_t i) = 0;

  std::atomic<int32_t> skip_{0};

 private:
  int32_t size_ = 0;
  const bool noTrim_;
  bool registered_ = false;
};

template <typename T>
class PerPPool final : public PerPPoolBase {
 public:
  explicit PerPPool(std::function<std::unique_ptr<T>()> make, bool noTrim = false)
      : PerPPoolBase(noTrim), make_(std::move(make)), shards_(static_cast<size_t>(ProcessorCount())) {
    registerForCleanup();
  }

  // An idle object of the caller's processor shard, else a new one. A miss
  // marks the pool busy, so the next trimming pass leaves it alone.
  std::unique_ptr<T> Get() {
    Shard& s = shards_[static_cast<size_t>(Pid())];
    {
      std::lock_guard lk(s.mu);
      if (!s.objects.empty()) {
        auto o = std::move(s.objects.back());
        s.objects.pop_back();
        return o;
      }
    }
    skip_.store(1, std::memory_order_relaxed);
    return make_ ? make_() : nullptr;
  }

  void Put(std::unique_ptr<T> o) {
    if (!o) return;
    Shard& s = shards_[static_cast<size_t>(Pid())];
    std::lock_guard lk(s.mu);
    s.objects.push_back(std::move(o));
  }

 protected:
  size_t shardCount() const override { return shards_.size(); }
  int32_t shardObjects(size_t i) override {
    std::lock_guard lk(shards_[i].mu);
    return static_cast<int32_t>(shards_[i].objects.size());
  }
  void dropShard(size_t i) override {
    std::vector<std::unique_ptr<T>> dropped;
    {
      std::lock_guard lk(shards_[i].mu);
      dropped.swap(shards_[i].objects);
    }
  }

 private:
  struct alignas(128) Shard {
    std::mutex mu;
    std::vector<std::unique_ptr<T>> objects;
  };
  std::function<std::unique_ptr<T>()> make_;
  std::vector<Shard> shards_;
};

// One cleanup cycle: drops the idle buffers of the byte-buffer cache, counts
// the cycle, and in cycles 4-7, 12-15, 20-23, ... trims every registered pool.
void PoolCleanup();

}  // namespace basekit
