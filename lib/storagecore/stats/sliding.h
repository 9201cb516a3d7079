// A ring of time slots that keeps statistics over a recent stretch of time
// without locks: each slot holds the accumulator of one interval, and the
// first write of a later interval that maps to a slot reclaims it.
//
//   stats::Sliding w([] { return std::make_shared<stats::AggAdder>(); }, 1s, 10);
//   w.Add(stats::Now(), 5);
//   auto [sum, covered] = w.Sum(stats::Now(), 0);   // the last 10 intervals
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/storagecore/timex/instant.h"

namespace storagecore::stats {

struct Sum {
  double Sum = 0;  // total of the added values
  int64_t N = 0;   // number of additions
  double Avg() const { return N <= 0 ? 0 : Sum / static_cast<double>(N); }
};

class Accumulator {
 public:
  virtual ~Accumulator() = default;
  virtual stats::Sum Sum() const = 0;
};

class Adder : public Accumulator {
 public:
  virtual void Add(double v) = 0;
};

// The slot accumulator of a counter: total and count.
class AggAdder : public Adder {
 public:
  void Add(double v) override {
    sum_.fetch_add(v, std::memory_order_relaxed);
    n_.fetch_add(1, std::memory_order_relaxed);
  }
  stats::Sum Sum() const override {
    const double s = sum_.load(std::memory_order_relaxed);
    return {s, n_.load(std::memory_order_relaxed)};
  }

 private:
  std::atomic<int64_t> n_{0};
  std::atomic<double> sum_{0};
};

// The slot accumulator of a gauge: the last value set, and how often.
class StoreAdder : public Adder {
 public:
  void Add(double v) override {
    store_.store(v, std::memory_order_relaxed);
    n_.fetch_add(1, std::memory_order_relaxed);
  }
  stats::Sum Sum() const override {
    const double s = store_.load(std::memory_order_relaxed);
    return {s, n_.load(std::memory_order_relaxed)};
  }

 private:
  std::atomic<int64_t> n_{0};
  std::atomic<double> store_{0};
};

// One entry of a window read: the slot's accumulator (or none) and when it
// was claimed, in Unix milliseconds.
struct SnapAccumulator {
  std::shared_ptr<const stats::Accumulator> Accumulator;
  int64_t UpdatedAt = 0;
  stats::Sum Sum() const { return Accumulator ? Accumulator->Sum() : stats::Sum{}; }
};

stats::Sum SumOf(const std::vector<SnapAccumulator>& entries);

// A JSON number with exactly two decimals; not-finite values print as
// "NaN", "+Inf" or "-Inf" (not JSON).
struct Float {
  double v = 0;
  std::string MarshalJSON() const;
};

class Sliding {
 public:
  using Factory = std::function<std::shared_ptr<Adder>()>;
  // `interval` in nanoseconds, raised to 1 ms; `intervalNum` raised to 1.
  Sliding(Factory newAdder, int64_t interval, int64_t intervalNum);
  ~Sliding();
  Sliding(const Sliding&) = delete;
  Sliding& operator=(const Sliding&) = delete;

  void Add(timex::Instant now, double v);
  // Entries newest first (entry 0 is the current interval) and the covered
  // duration; a span of 0 or less reads the whole window.
  std::pair<std::vector<SnapAccumulator>, int64_t> Snapshot(timex::Instant now, int64_t span) const;
  std::pair<stats::Sum, int64_t> Sum(timex::Instant now, int64_t span) const;

  int64_t interval() const { return interval_; }
  int64_t intervalNum() const { return intervalNum_; }

 private:
  struct slot {
    std::atomic<int64_t> updateAt{0};
    // A boxed shared reference: readers copy it inside an epoch guard, and a
    // replaced box is freed only once no reader can still be inside it.
    std::atomic<std::shared_ptr<Adder>*> adder{nullptr};
  };
  size_t slotIndex(int64_t k) const {
    const int64_t m = intervalNum_ + 1;
    return static_cast<size_t>(((k % m) + m) % m);
  }

  Factory newAdder_;
  int64_t interval_;
  int64_t intervalNum_;
  std::unique_ptr<slot[]> slots_;
};

}  // namespace storagecore::stats
