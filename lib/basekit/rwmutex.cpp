#include "lib/basekit/rwmutex.h"

#include "lib/basekit/runtimex.h"

namespace basekit {

RWMutex::RWMutex()
    : shards_(new Shard[static_cast<size_t>(ProcessorCount())]), count_(static_cast<size_t>(ProcessorCount())) {}

void RWMutex::lock() {
  for (size_t i = 0; i < count_; i++) shards_[i].mu.lock();
}

void RWMutex::unlock() {
  for (size_t i = 0; i < count_; i++) shards_[i].mu.unlock();
}

RWMutex::RLockerHandle RWMutex::RLocker() {
  return RLockerHandle(&shards_[static_cast<size_t>(Pid()) % count_]);
}

}  // namespace basekit
