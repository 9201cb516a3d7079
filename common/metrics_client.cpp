#include "common/metrics_client.h"

#include <mutex>

#include "common/edition/edition.h"
#include "lib/metrics/client.h"

namespace convoy::common {

namespace {

std::mutex& clientMutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<MetricsClientV2>& clientSlot() {
  static std::shared_ptr<MetricsClientV2> client;
  return client;
}

// The service edition's client: the v1 metrics client under another face.
class agentMetrics : public MetricsClientV2 {
 public:
  explicit agentMetrics(std::shared_ptr<metrics::MetricsClientV2> c) : c_(std::move(c)) {}
  Error EmitCounter(const std::string& name, double value, const MetricTags& tags) override {
    return c_->EmitCounter(name, value, toTags(tags));
  }
  Error EmitStore(const std::string& name, double value, const MetricTags& tags) override {
    return c_->EmitStore(name, value, toTags(tags));
  }
  Error EmitTimer(const std::string& name, double value, const MetricTags& tags) override {
    return c_->EmitTimer(name, value, toTags(tags));
  }
  Error Flush() override {
    c_->Flush();
    return {};
  }

 private:
  static std::vector<metrics::T> toTags(const MetricTags& tags) {
    std::vector<metrics::T> out;
    out.reserve(tags.size());
    for (const auto& [k, v] : tags) out.push_back(metrics::Tag(k, v));
    return out;
  }
  std::shared_ptr<metrics::MetricsClientV2> c_;
};

// The tool edition's client.
class noopMetrics : public MetricsClientV2 {
 public:
  Error EmitCounter(const std::string&, double, const MetricTags&) override { return {}; }
  Error EmitStore(const std::string&, double, const MetricTags&) override { return {}; }
  Error EmitTimer(const std::string&, double, const MetricTags&) override { return {}; }
  Error Flush() override { return {}; }
};

}  // namespace

void InstallMetricsClientV2() {
  if (IsToolMode()) {
    SetMetricsClientV2(std::make_shared<noopMetrics>());
    return;
  }
  SetMetricsClientV2(std::make_shared<agentMetrics>(metrics::NewDefaultMetricsClientV2("convoy", true)));
}

std::shared_ptr<MetricsClientV2> GetMetricsClientV2() {
  std::lock_guard lock(clientMutex());
  return clientSlot();
}

void SetMetricsClientV2(std::shared_ptr<MetricsClientV2> client) {
  std::lock_guard lock(clientMutex());
  clientSlot() = std::move(client);
}

}  // namespace convoy::common
