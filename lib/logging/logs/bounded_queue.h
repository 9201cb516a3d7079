// A fixed-size multi-producer queue whose slots are filled and read in place,
// so the strings of a slot keep their capacity and a steady stream of records
// allocates nothing. Producers never wait: a full queue refuses the record.
//
//   BoundedQueue<Record> q(1024);
//   q.TryPush([&](Record& r) { r.message.assign(text); });
//   q.TryPop([&](Record& r) { write(r); });
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace logs {

template <typename T>
class BoundedQueue {
 public:
  // Holds at least `capacity` items (rounded up to a power of two, at least 2).
  explicit BoundedQueue(size_t capacity) {
    size_t n = 2;
    while (n < capacity) n <<= 1;
    mask_ = n - 1;
    cells_ = std::make_unique<Cell[]>(n);
    for (size_t i = 0; i < n; ++i) cells_[i].seq.store(i, std::memory_order_relaxed);
  }
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  size_t Capacity() const { return mask_ + 1; }

  // Claims a slot and lets `fill` write it; false (nothing called) when full.
  template <typename Fill>
  bool TryPush(Fill&& fill) {
    size_t pos = tail_.load(std::memory_order_relaxed);
    Cell* cell;
    for (;;) {
      cell = &cells_[pos & mask_];
      size_t seq = cell->seq.load(std::memory_order_acquire);
      auto dif = static_cast<intptr_t>(seq) - static_cast<intptr_t>(pos);
      if (dif == 0) {
        if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
      } else if (dif < 0) {
        return false;
      } else {
        pos = tail_.load(std::memory_order_relaxed);
      }
    }
    // The slot is published even when `fill` throws, marked unusable, so the
    // consumer is never stuck behind it.
    try {
      fill(cell->item);
      cell->valid = true;
    } catch (...) {
      cell->valid = false;
      cell->seq.store(pos + 1, std::memory_order_release);
      throw;
    }
    cell->seq.store(pos + 1, std::memory_order_release);
    return true;
  }

  // Hands the oldest published item to `consume` in place; false when none.
  // Safe for one consumer at a time.
  template <typename Consume>
  bool TryPop(Consume&& consume) {
    size_t pos = head_.load(std::memory_order_relaxed);
    Cell* cell = &cells_[pos & mask_];
    size_t seq = cell->seq.load(std::memory_order_acquire);
    if (static_cast<intptr_t>(seq) - static_cast<intptr_t>(pos + 1) < 0) return false;
    head_.store(pos + 1, std::memory_order_relaxed);
    struct Release {
      Cell* c;
      size_t next;
      ~Release() { c->seq.store(next, std::memory_order_release); }
    } release{cell, pos + mask_ + 1};
    if (cell->valid) consume(cell->item);
    return true;
  }

  // Whether an item is published and waiting (for the consumer's own use).
  bool HasItem() const {
    size_t pos = head_.load(std::memory_order_relaxed);
    const Cell& cell = cells_[pos & mask_];
    return static_cast<intptr_t>(cell.seq.load(std::memory_order_acquire)) -
               static_cast<intptr_t>(pos + 1) >=
           0;
  }

 private:
  struct Cell {
    std::atomic<size_t> seq{0};
    bool valid = false;
    T item{};
  };
  static constexpr size_t kLine = 64;

  std::unique_ptr<Cell[]> cells_;
  size_t mask_ = 0;
  alignas(kLine) std::atomic<size_t> tail_{0};
  alignas(kLine) std::atomic<size_t> head_{0};
};

}  // namespace logs
