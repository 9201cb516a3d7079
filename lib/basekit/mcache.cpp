#include "lib/basekit/mcache.h"

#include <bit>
#include <mutex>
#include <vector>

#include "lib/basekit/fault.h"
#include "lib/basekit/runtimex.h"

namespace basekit::mcache {

Bytes Bytes::Allocate(size_t size, size_t capacity) {
  Bytes b;
  b.data_.reset(new uint8_t[capacity == 0 ? 1 : capacity]);
  b.capacity_ = capacity;
  b.size_ = size <= capacity ? size : capacity;
  return b;
}

namespace {

// Idle buffers a shard keeps per class: up to 32, but no more than about
// 8 MiB, and always at least one.
size_t keepLimit(int cls) {
  size_t byBytes = (size_t{8} << 20) >> cls;
  if (byBytes > 32) return 32;
  return byBytes == 0 ? 1 : byBytes;
}

struct alignas(64) Shard {
  std::mutex mu;
  std::vector<Bytes> idle[kClasses];
};

// Per-processor free lists; idle buffers may be dropped at any time.
struct ClassPools {
  std::vector<Shard> shards;
  ClassPools() : shards(static_cast<size_t>(ProcessorCount())) {}

  Bytes get(int cls) {
    Shard& s = shards[static_cast<size_t>(Pid())];
    std::lock_guard lk(s.mu);
    auto& list = s.idle[cls];
    if (list.empty()) return {};
    Bytes b = std::move(list.back());
    list.pop_back();
    return b;
  }
  void put(int cls, Bytes b) {
    Shard& s = shards[static_cast<size_t>(Pid())];
    std::lock_guard lk(s.mu);
    auto& list = s.idle[cls];
    if (list.size() < keepLimit(cls)) list.push_back(std::move(b));
  }
  void dropAll() {
    for (auto& s : shards) {
      std::lock_guard lk(s.mu);
      for (auto& l : s.idle) l.clear();
    }
  }
};

ClassPools& pools() {
  static ClassPools* p = new ClassPools;  // lives for the process
  return *p;
}

}  // namespace

namespace detail {

int calcIndex(size_t n) {
  if (n == 0) return 0;
  int hi = std::bit_width(n) - 1;
  return std::has_single_bit(n) ? hi : hi + 1;
}

Bytes mallocImpl(size_t size, const size_t* caps, size_t ncaps) {
  if (ncaps > 1) Fault("too many arguments to Malloc");
  size_t want = (ncaps == 1 && caps[0] > size) ? caps[0] : size;
  int cls = calcIndex(want);
  Bytes b = pools().get(cls);
  if (b.capacity() == 0) b = Bytes::Allocate(size, size_t{1} << cls);
  b.resize(size);
  return b;
}

}  // namespace detail

void Free(Bytes buf) {
  size_t cap = buf.capacity();
  if (cap == 0 || !std::has_single_bit(cap)) return;
  buf.resize(0);
  pools().put(std::countr_zero(cap), std::move(buf));
}

void DropIdle() { pools().dropAll(); }

}  // namespace basekit::mcache
