#include "lib/storagecore/metric/metric.h"

#include <mutex>
#include <utility>

namespace storagecore::metric {

namespace {

std::map<std::string, v3wrapper::MetricItem> build() {
  const std::vector<std::pair<std::string, std::vector<std::string>>> defs = {
      {"backend.nodes.change", {"type", "client", "endpoint"}},
      {"choose.node.empty", {"endpoint", "client"}},
      {"compress.file.fail", {"file_name"}},
      {"compress.file.size", {"file_name"}},
      {"compress.file.success", {"file_name"}},
      {"down.node.num", {"client", "endpoint"}},
      {"fail", {"cluster", "component"}},
      {"health.check.latency", {"endpoint", "client"}},
      {"invoke", {"node", "endpoint", "client"}},
      {"invoke.retry", {"endpoint", "client"}},
      {"invoke.retry.cost.latency", {"client", "endpoint"}},
      {"marshal.increment.payload.err", {"method", "err"}},
      {"md5", {"md5", "cluster", "component"}},
      {"node.not.ready", {"node", "reason", "client", "endpoint"}},
      {"panic", {}},
      {"resolve.endpoint.fail", {"client", "endpoint"}},
      {"resolve.endpoint.num", {"client", "endpoint"}},
      {"resolve.latency", {"client", "endpoint"}},
      {"retry.strategy.fail", {"name"}},
      {"retry.strategy.qos", {"name"}},
      {"retry.strategy.retry", {"name"}},
      {"retry.strategy.token", {"name"}},
      {"retry.strategy.total", {"name"}},
      {"retry.strategy.tryok", {"name"}},
      {"unmarshal.increment.payload.err", {"method", "err"}},
      {"buffer.pool.invalid.buffer", {"type"}},
  };
  std::map<std::string, v3wrapper::MetricItem> m;
  for (const auto& [name, tags] : defs) {
    v3wrapper::MetricItem item;
    item.FullTags = tags;
    item.ToBMetric.Name = name;
    item.ToBMetric.Tags = tags;
    item.ToDMetric.Name = name;
    item.ToDMetric.Tags = tags;
    m.emplace(name, std::move(item));
  }
  return m;
}

std::once_flag initOnce;
Tags& processTags() {
  static Tags t;
  return t;
}

}  // namespace

const std::map<std::string, v3wrapper::MetricItem>& Catalogue() {
  static const auto catalogue = build();
  return catalogue;
}

Tags initMetricTag(const env::Lookup& vars, std::function<void(const std::string&, const std::string&)> addV1GlobalTag) {
  if (!addV1GlobalTag) addV1GlobalTag = metrics::v1::AddGlobalTag;
  Tags t;
  std::vector<v3::T> nsTags;
  if (std::string version = vars("CLUSTER_VERSION"); !version.empty()) {
    addV1GlobalTag("nox_version", version);
    t.globalTags.push_back({"nox_version", version});
    nsTags.push_back({"nox_version", version});
  }
  if (std::string ns = vars("METRIC_NAMESPACE"); !ns.empty()) {
    t.globalTags.push_back({"MetricNamespace", ns});
    addV1GlobalTag("MetricNamespace", ns);
  }
  t.defaultOptions = {v3::SetGlobalTags(t.globalTags)};
  nsTags.push_back({"MetricNamespace", "TQZ_NOX"});
  t.namespaceOptions = {v3::SetGlobalTags(nsTags)};
  return t;
}

void Init() {
  std::call_once(initOnce, [] {
    (void)Catalogue();
    processTags() = initMetricTag(env::ProcessLookup());
  });
}

const Tags& ProcessTags() { return processTags(); }

}  // namespace storagecore::metric
