// The extension layer's metrics hooks: counters emitted through a
// process-wide metrics client (none is set in this system, so emitting does
// nothing and succeeds), and the processor that turns tagged profile
// samples into counters.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/platform/error.h"

namespace brisk::stats {

using MetricTags = std::vector<std::pair<std::string, std::string>>;

class MetricsClient {
 public:
  virtual ~MetricsClient() = default;
  virtual convoy::Error EmitCounter(const std::string& name, int64_t value, const MetricTags& tags) = 0;
};

// Process-wide settings (start-up only).
void SetMetricsClient(std::shared_ptr<MetricsClient> client);
void SetServiceName(std::string name);

// `nameFormat` has one %s for the service name; nothing without a service name.
convoy::Error EmitServiceCounter(std::string_view nameFormat, int64_t value, const MetricTags& tags);
convoy::Error EmitCounter(const std::string& name, int64_t value, const MetricTags& tags);

class Emitter {
 public:
  virtual ~Emitter() = default;
  virtual convoy::Error EmitCounter(const std::string& name, int64_t value, const MetricTags& tags) = 0;
  virtual convoy::Error EmitServiceCounter(std::string_view nameFormat, int64_t value, const MetricTags& tags) = 0;
};
// The stateless emitter over the two functions above.
Emitter& InternalEmitter();

struct ProfileSample {
  std::string Key;
  std::vector<std::string> Tags;  // name, value, name, value, ...
  int64_t Value = 0;
};
using ProfileProcessor = std::function<convoy::Error(const std::vector<ProfileSample>&)>;

// Per sample: "service.thrift.<chain>.chain.profiler" when it names a chain,
// then "service.thrift.<service>.profiler", tagged with the sample's other
// tags, "type" and "cluster".
ProfileProcessor NewProfileProcessor(Emitter& emitter);

// The cluster of the running service: SERVICE_CLUSTER, read once; "default"
// when unset or empty.
const std::string& Cluster();

}  // namespace brisk::stats
