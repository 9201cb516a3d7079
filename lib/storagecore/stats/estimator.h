// A decayed ratio estimate: samples are counted in epochs, and each closed
// epoch moves the rate to prev × rate + curr × (hits ÷ samples).
//
//   stats::Estimator hits(500, 1);        // epoch of 500, starts at 1
//   hits.Count(found);
//   double r = hits.Rate();
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "lib/storagecore/v3wrapper/wrapper.h"

namespace storagecore::stats {

class Estimator {
 public:
  Estimator(int64_t epoch, double initialRate) : rate_(initialRate), epoch_(epoch) {}
  virtual ~Estimator() = default;

  // Set-up, before sharing. An empty metric is replaced by the silent
  // "noop.estimator".
  Estimator* WithMetric(std::string name, v3wrapper::Metric metric);
  Estimator* WithEpoch(int64_t epoch) {
    epoch_ = epoch;
    return this;
  }
  Estimator* WithExponentialDecay(double prevWeight, double currWeight) {
    prevWeight_ = prevWeight;
    currWeight_ = currWeight;
    return this;
  }

  // Counts one sample; returns the current rate.
  virtual double Count(bool ok);
  virtual double Rate() const { return rate_.load(); }

 private:
  std::string name_;
  std::atomic<double> rate_;
  double prevWeight_ = 0.7;
  double currWeight_ = 0.3;
  int64_t epoch_;
  std::atomic<int64_t> ok_{0};
  std::atomic<int64_t> total_{0};
  v3wrapper::Metric metric_;
};

// The silent metric estimators emit on by default: "noop.estimator", tag "name".
const v3wrapper::Metric& noopEstimatorMetric();

}  // namespace storagecore::stats
