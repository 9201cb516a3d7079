// A MetricsClientV2 that records every emitted value, for tests that assert
// metric names, values and tags (in order). Installed process-wide while it
// lives.
//
//   harness::RecordingMetrics rec;   // installs itself
//   ... code under test ...
//   auto counters = rec.Named("operator.api.count");
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/metrics_client.h"

namespace convoy::tests::harness {

struct RecordedMetric {
  std::string kind;  // "counter", "store", "timer"
  std::string name;
  double value = 0;
  common::MetricTags tags;
};

class RecordingMetrics {
 public:
  RecordingMetrics() : impl_(std::make_shared<Impl>()) { common::SetMetricsClientV2(impl_); }
  ~RecordingMetrics() { common::SetMetricsClientV2(nullptr); }
  RecordingMetrics(const RecordingMetrics&) = delete;
  RecordingMetrics& operator=(const RecordingMetrics&) = delete;

  std::vector<RecordedMetric> All() const {
    std::lock_guard<std::mutex> l(impl_->mu);
    return impl_->got;
  }
  std::vector<RecordedMetric> Named(const std::string& name) const {
    std::vector<RecordedMetric> out;
    for (auto& m : All())
      if (m.name == name) out.push_back(m);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> l(impl_->mu);
    impl_->got.clear();
  }

 private:
  struct Impl : common::MetricsClientV2 {
    mutable std::mutex mu;
    std::vector<RecordedMetric> got;
    Error add(std::string kind, const std::string& name, double v, const common::MetricTags& tags) {
      std::lock_guard<std::mutex> l(mu);
      got.push_back({std::move(kind), name, v, tags});
      return {};
    }
    Error EmitCounter(const std::string& n, double v, const common::MetricTags& t) override { return add("counter", n, v, t); }
    Error EmitStore(const std::string& n, double v, const common::MetricTags& t) override { return add("store", n, v, t); }
    Error EmitTimer(const std::string& n, double v, const common::MetricTags& t) override { return add("timer", n, v, t); }
    Error Flush() override { return {}; }
  };
  std::shared_ptr<Impl> impl_;
};

}  // namespace convoy::tests::harness
