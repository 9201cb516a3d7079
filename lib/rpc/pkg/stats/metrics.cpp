#include "lib/rpc/pkg/stats/metrics.h"

#include <cstdlib>
#include <mutex>

#include "lib/platform/format.h"

namespace brisk::stats {
namespace {

std::mutex settingsMu;  // start-up writes; the lock keeps readers race-free
std::shared_ptr<MetricsClient> metricsClient;
std::string serviceName;

class internalEmitter final : public Emitter {
 public:
  convoy::Error EmitCounter(const std::string& name, int64_t value, const MetricTags& tags) override {
    return stats::EmitCounter(name, value, tags);
  }
  convoy::Error EmitServiceCounter(std::string_view nameFormat, int64_t value, const MetricTags& tags) override {
    return stats::EmitServiceCounter(nameFormat, value, tags);
  }
};

}  // namespace

void SetMetricsClient(std::shared_ptr<MetricsClient> client) {
  std::lock_guard lock(settingsMu);
  metricsClient = std::move(client);
}

void SetServiceName(std::string name) {
  std::lock_guard lock(settingsMu);
  serviceName = std::move(name);
}

convoy::Error EmitCounter(const std::string& name, int64_t value, const MetricTags& tags) {
  std::shared_ptr<MetricsClient> client;
  {
    std::lock_guard lock(settingsMu);
    client = metricsClient;
  }
  if (!client) return {};
  return client->EmitCounter(name, value, tags);
}

convoy::Error EmitServiceCounter(std::string_view nameFormat, int64_t value, const MetricTags& tags) {
  std::string svc;
  {
    std::lock_guard lock(settingsMu);
    svc = serviceName;
  }
  if (svc.empty()) return {};
  return EmitCounter(convoy::Sprintf(nameFormat, svc), value, tags);
}

Emitter& InternalEmitter() {
  static internalEmitter emitter;
  return emitter;
}

ProfileProcessor NewProfileProcessor(Emitter& emitter) {
  return [&emitter](const std::vector<ProfileSample>& samples) -> convoy::Error {
    for (const auto& sample : samples) {
      MetricTags tags;
      tags.reserve(12);
      std::string type = "default";
      std::string chain;
      for (size_t i = 0; i + 1 < sample.Tags.size(); i += 2) {
        const auto& name = sample.Tags[i];
        const auto& value = sample.Tags[i + 1];
        if (name == "type") {
          type = value;
        } else if (name == "chain") {
          chain = value;
        } else {
          tags.emplace_back(name, value);
        }
      }
      tags.emplace_back("type", type);
      tags.emplace_back("cluster", Cluster());
      if (!chain.empty()) {
        CONVOY_TRY(emitter.EmitCounter(convoy::Sprintf("service.thrift.%s.chain.profiler", chain), sample.Value, tags));
      }
      CONVOY_TRY(emitter.EmitServiceCounter("service.thrift.%s.profiler", sample.Value, tags));
    }
    return {};
  };
}

const std::string& Cluster() {
  static const std::string cluster = [] {
    const char* v = std::getenv("SERVICE_CLUSTER");
    return std::string(v != nullptr && *v != '\0' ? v : "default");
  }();
  return cluster;
}

}  // namespace brisk::stats
