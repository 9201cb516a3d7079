// The process-wide metrics client that foundation helpers report through.
// Start-up installs the edition's client; until then (and in tests that set
// none) reports go nowhere.
//
//   if (auto m = GetMetricsClientV2()) m->EmitCounter("panic.err", 1, {});
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/platform/error.h"

namespace convoy::common {

// Ordered name/value tags of one metric.
using MetricTags = std::vector<std::pair<std::string, std::string>>;

class MetricsClientV2 {
 public:
  virtual ~MetricsClientV2() = default;
  virtual Error EmitCounter(const std::string& name, double value, const MetricTags& tags) = 0;
  virtual Error EmitStore(const std::string& name, double value, const MetricTags& tags) = 0;
  virtual Error EmitTimer(const std::string& name, double value, const MetricTags& tags) = 0;
  virtual Error Flush() = 0;
};

// The process-wide client, or nullptr when none is installed. Safe from any thread.
std::shared_ptr<MetricsClientV2> GetMetricsClientV2();
void SetMetricsClientV2(std::shared_ptr<MetricsClientV2> client);

// Installs the edition's client: in the service edition the v1 metrics client
// with the prefix "convoy" and no name declarations; in the tool edition one
// that does nothing.
void InstallMetricsClientV2();

}  // namespace convoy::common
