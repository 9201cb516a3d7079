// The aggregates of one v3 series: one per value suffix, in the order the
// suffixes first arrived. Counters, rate counters and meters sum; stores keep
// the last value; a timer aggregate keeps a window histogram. Each send
// marshals and resets every aggregate; the gc removes aggregates that carried
// no new data for longer than the expiry.
//
//   v3::queue q;
//   q.mergeOrInsert(v3::Incr(2));
//   for (auto& node : q.nodes()) for (auto& v : node->marshal(now)) ...
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "lib/metrics/v3/value.h"

namespace metrics::v3 {

class reservoir {
 public:
  explicit reservoir(std::string suffix, mType kind) : suffix_(std::move(suffix)), kind_(kind) {}
  virtual ~reservoir() = default;
  const std::string& getSuffix() const { return suffix_; }
  mType kind() const { return kind_; }
  // The values since the last marshal (none, one or several); resets.
  virtual std::vector<Value> marshal(int64_t nowNanos) = 0;
  // Whether the value was taken (its suffix matches).
  virtual bool merge(const Value& v) = 0;

 protected:
  std::string suffix_;
  mType kind_;
};

class additionRes : public reservoir {
 public:
  using reservoir::reservoir;
  std::vector<Value> marshal(int64_t nowNanos) override;
  bool merge(const Value& v) override;

 private:
  std::atomic<int64_t> value_{0};
  std::atomic<uint64_t> valuefBits_{0};
  std::atomic<uint32_t> vflag_{0};
};

class idempotenceRes : public reservoir {
 public:
  idempotenceRes(std::string suffix, mType kind);
  std::vector<Value> marshal(int64_t nowNanos) override;
  bool merge(const Value& v) override;

 private:
  std::atomic<uint64_t> valueBits_;
};

// A streaming histogram of at most maxBins bins kept sorted by mean; when a
// bin too many appears, the two nearest bins merge.
class Histogram {
 public:
  explicit Histogram(size_t maxBins) : maxBins_(maxBins) {}
  void Insert(double x);
  int64_t Count() const { return count_.load(); }
  double Sum() const;
  double Avg() const;
  double Min();
  double Max();
  double Percentile(double p);
  void Reset();
  std::shared_mutex& lock() { return mu_; }
  size_t bins();

 private:
  struct bin {
    int64_t count;
    double sum;
    double mean;
  };
  double bottomN(int64_t n);
  void compress();  // binsMu_ held

  const size_t maxBins_;
  std::atomic<int64_t> count_{0};
  std::atomic<int64_t> sum_{0};
  std::atomic<uint64_t> sumBits_{0};
  std::shared_mutex mu_;
  std::mutex binsMu_;
  std::vector<bin> bins_;  // ascending mean
};

class windowHistogram : public reservoir {
 public:
  windowHistogram(std::string suffix, mType kind, int64_t nowNanos);
  std::vector<Value> marshal(int64_t nowNanos) override;
  bool merge(const Value& v) override;
  Histogram& histogram() { return h_; }

  static constexpr int64_t kWindowNanos = 30'000'000'000;

 private:
  Histogram h_{100};
  std::atomic<int64_t> lastWindow_;
};

// The reservoir for the value's kind, the value merged; faults on a kind
// outside counter..meter with "wrong metric type".
std::unique_ptr<reservoir> newReservoir(const Value& v, int64_t nowNanos);

class qNode {
 public:
  explicit qNode(std::unique_ptr<reservoir> r) : res_(std::move(r)) {}
  bool merge(const Value& v);
  std::vector<Value> marshal(int64_t nowNanos);
  int64_t getLastActiveTime() const { return lastActiveTime_.load(); }
  reservoir& getReservoir() { return *res_; }

 private:
  std::atomic<uint32_t> init_{1};  // 1: merged since the last marshal; 2: marshalled since
  std::unique_ptr<reservoir> res_;
  std::atomic<int64_t> lastActiveTime_{0};
};

// The aggregates of a series. Merges into existing aggregates touch only
// atomics; the list itself changes under a short lock.
class queue {
 public:
  // Faults with "invalid metric name suffix: %s" on an invalid non-empty suffix.
  void mergeOrInsert(const Value& v, int64_t nowNanos);
  // A snapshot of the aggregates in order.
  std::vector<std::shared_ptr<qNode>> nodes() const;
  // Removes aggregates last sent with data before the threshold; returns how many.
  int removeOlderThan(int64_t thresholdNanos);
  bool empty() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<qNode>> nodes_;
};

}  // namespace metrics::v3
