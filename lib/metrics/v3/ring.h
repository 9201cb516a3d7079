// A bounded lock-free ring of many producers and one consumer; each offer and
// poll makes a single attempt. It carries timer observations from emitting
// threads to the timer worker.
//
//   v3::ringBuffer<Packet> ring(1000);   // 1024 slots
//   if (!ring.offer(p)) drop(p);
//   if (auto p = ring.poll()) send(*p);
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace metrics::v3 {

template <typename T>
class ringBuffer {
 public:
  explicit ringBuffer(uint64_t size) {
    uint64_t cap = 1;
    while (cap < size) cap <<= 1;
    mask_ = cap - 1;
    slots_ = std::make_unique<Slot[]>(cap);
    for (uint64_t i = 0; i < cap; i++) slots_[i].pos.store(i, std::memory_order_relaxed);
  }

  uint64_t capacity() const { return mask_ + 1; }

  // One attempt: false when the ring is full or another producer took the slot.
  bool offer(T item) {
    uint64_t p = enq_.load(std::memory_order_relaxed);
    Slot& s = slots_[p & mask_];
    if (s.pos.load(std::memory_order_acquire) != p) return false;
    if (!enq_.compare_exchange_strong(p, p + 1, std::memory_order_relaxed)) return false;
    s.item = std::move(item);
    s.pos.store(p + 1, std::memory_order_release);
    return true;
  }

  // One attempt (single consumer): nothing when no item is ready.
  std::optional<T> poll() {
    uint64_t p = deq_.load(std::memory_order_relaxed);
    Slot& s = slots_[p & mask_];
    if (s.pos.load(std::memory_order_acquire) != p + 1) return std::nullopt;
    if (!deq_.compare_exchange_strong(p, p + 1, std::memory_order_relaxed)) return std::nullopt;
    std::optional<T> out(std::move(s.item));
    s.item = T{};
    s.pos.store(p + mask_ + 1, std::memory_order_release);
    return out;
  }

 private:
  struct Slot {
    std::atomic<uint64_t> pos{0};
    T item{};
  };
  alignas(64) std::atomic<uint64_t> enq_{0};
  alignas(64) std::atomic<uint64_t> deq_{0};
  alignas(64) uint64_t mask_ = 0;
  std::unique_ptr<Slot[]> slots_;
};

}  // namespace metrics::v3
