// A meter metric: a metric of the metrics wrapper with the meter's tag,
// sub-tag and name prefix. Made on the heap and handed out by reference; its
// setters are not synchronised, so its maker completes it before sharing it.
//
//   auto m = meter::Client{v3wrapper::NewNoopClient()}.NewMeterMetric("acquire.error", {"reason", "peer", "async"});
//   m->WithMeterPrefix("qgate")->WithMeterTag("peer");
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/storagecore/v3wrapper/wrapper.h"

namespace storagecore::meter {

class Metric {
 public:
  Metric(std::string name, v3wrapper::Metric metric) : metricName_(std::move(name)), metric_(std::move(metric)) {}

  Metric* WithMeterTag(std::string tag) {
    meterTag_ = std::move(tag);
    return this;
  }
  Metric* WithMeterPrefix(std::string prefix) {
    meterPrefix_ = std::move(prefix);
    return this;
  }

  const std::string& metricName() const { return metricName_; }
  const std::string& meterTag() const { return meterTag_; }
  const std::string& meterSubTag() const { return meterSubTag_; }
  const std::string& meterPrefix() const { return meterPrefix_; }
  const v3wrapper::Metric& metric() const { return metric_; }

 private:
  std::string metricName_;
  std::string meterTag_;
  std::string meterSubTag_;
  std::string meterPrefix_;
  v3wrapper::Metric metric_;
};

// Asks `client` once for the metric and wraps it.
std::shared_ptr<Metric> NewMeterMetric(v3wrapper::Client& client, const std::string& name,
                                       const std::vector<std::string>& tagNames);

struct Client {
  std::shared_ptr<v3wrapper::Client> client;
  std::shared_ptr<Metric> NewMeterMetric(const std::string& name, const std::vector<std::string>& tagNames) const {
    return meter::NewMeterMetric(*client, name, tagNames);
  }
};

}  // namespace storagecore::meter
