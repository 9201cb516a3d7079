// A reader/writer lock sharded per processor: readers on different processors
// never touch the same cache line; a writer takes every shard.
//
//   basekit::RWMutex mu;
//   auto r = mu.RLocker();  { std::lock_guard g(r); ... }   // read side
//   { std::lock_guard g(mu); ... }                          // write side
#pragma once

#include <memory>
#include <shared_mutex>

namespace basekit {

class RWMutex {
 public:
  struct alignas(64) Shard {
    std::shared_mutex mu;
  };

  // The shared side of one shard; unlock through the same handle that locked.
  class RLockerHandle {
   public:
    explicit RLockerHandle(Shard* s) : shard_(s) {}
    void lock() { shard_->mu.lock_shared(); }
    void unlock() { shard_->mu.unlock_shared(); }

   private:
    Shard* shard_;
  };

  RWMutex();
  RWMutex(const RWMutex&) = delete;
  RWMutex& operator=(const RWMutex&) = delete;

  // Takes every shard in index order.
  void lock();
  void unlock();
  void Lock() { lock(); }
  void Unlock() { unlock(); }

  // The handle of the shard of the processor the caller runs on.
  RLockerHandle RLocker();

  size_t shardCount() const { return count_; }

 private:
  std::unique_ptr<Shard[]> shards_;
  size_t count_;
};

}  // namespace basekit
