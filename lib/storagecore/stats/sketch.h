// A lock-free quantile sketch with relative accuracy, and a histogram that
// keeps one sketch per time slot so its figures cover the recent window.
//
//   auto h = stats::NewHistogram(1s, 60, 0, 10000, 0.03);   // Result<unique_ptr<Histogram>>
//   (*h)->Add(12.5);
//   double p99 = (*h)->Quantile(0.99);
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/platform/error.h"
#include "lib/storagecore/stats/sliding.h"

namespace storagecore::stats {

// Bin i holds (γ^(i−1), γ^i]; bin 0 also everything up to 1. Values outside
// [min, max] count at the bound; the total and the count stay unclamped.
class DDSketch : public Adder {
 public:
  DDSketch(double minBound, double maxBound, double base, double gamma, size_t bins);

  void Add(double v) override;
  stats::Sum Sum() const override;
  double Avg() const;
  // NaN for q outside [0, 1]; 0 when empty.
  double Quantile(double q) const;
  std::shared_ptr<DDSketch> clone() const;

  size_t binCount() const { return nbins_; }
  int64_t bin(size_t i) const { return bins_[i].load(std::memory_order_relaxed); }
  double gamma() const { return gamma_; }
  // The value that answers for bin i.
  double binValue(size_t i) const;

 private:
  double minBound_;
  double maxBound_;
  double base_;
  double gamma_;
  std::atomic<double> sum_{0};
  std::atomic<int64_t> n_{0};
  size_t nbins_;
  std::unique_ptr<std::atomic<int64_t>[]> bins_;
};

// ceil(base × ln v), 0 for values that have no index (0, NaN, below 1).
int64_t sketchIndex(double base, double v);

convoy::Result<std::shared_ptr<DDSketch>> NewDDSketch(int64_t min, int64_t max, double accuracy);

class Histogram {
 public:
  Histogram(std::shared_ptr<DDSketch> base, int64_t interval, int64_t intervalNum);

  void Add(double v);
  double Avg() const;
  stats::Sum Sum() const;
  double Quantile(double q) const;
  // The answers in the order asked, and the window's average.
  std::pair<std::vector<double>, double> Quantiles(const std::vector<double>& qs) const;
  std::string Format(std::string_view metric) const;

  double quantile(double q, const stats::Sum& total, const std::vector<SnapAccumulator>& entries) const;

 private:
  std::shared_ptr<DDSketch> base_;
  Sliding sliding_;
};

convoy::Result<std::shared_ptr<Histogram>> NewHistogram(int64_t interval, int64_t intervalNum, int64_t min,
                                                        int64_t max, double accuracy);

}  // namespace storagecore::stats
