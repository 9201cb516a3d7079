// Counters and gauges over a sliding window of time slots.
//
//   stats::Counter c(1s, 60);  c.Add(3);  c.Rate();      // per second over the window
//   stats::Store g(1s, 60);    g.Set(7);  g.Avg();       // gaps count with the last value
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/storagecore/stats/clock.h"
#include "lib/storagecore/stats/sliding.h"

namespace storagecore::stats {

class Counter {
 public:
  Counter(int64_t interval, int64_t intervalNum);

  void Add(int64_t amount);
  // The window's total, rounded half away from zero.
  int64_t Sum() const;
  // The mean amount per Add.
  double Avg() const;
  // The window's total per second of covered time.
  double Rate() const { return rate(stats::Now()); }
  std::pair<int64_t, double> SumAndRate() const;

  // {"sum": 12, "rate": 0.400}
  std::string String() const;
  std::string MarshalJSON() const { return String(); }
  // The detailed document, one rate per finished interval; empty when a
  // figure is not finite.
  std::string Format(std::string_view metric) const;

  const Sliding& sliding() const { return sliding_; }

 private:
  double rate(timex::Instant now) const;

  Sliding sliding_;
};

class Store {
 public:
  Store(int64_t interval, int64_t intervalNum);

  void Set(int64_t v);
  int64_t Current() const { return curr_.load(std::memory_order_relaxed); }
  double Avg() const;

  // {"value": 7, "avg": 6.500}
  std::string String() const;
  std::string MarshalJSON() const { return String(); }
  std::string Format(std::string_view metric) const;

  static double avg(const std::vector<SnapAccumulator>& entries);

 private:
  std::atomic<int64_t> curr_{0};
  Sliding sliding_;
};

// Half away from zero, saturating instead of overflowing.
int64_t roundToInt64(double v);

}  // namespace storagecore::stats
