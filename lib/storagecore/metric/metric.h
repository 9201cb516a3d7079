// The storage core's metric catalogue (26 definitions, each with its tag
// names in both forms) and, from the environment at start, the cluster
// version and namespace as global tags and as two v3 client option lists.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/env/lookup_env.h"
#include "lib/storagecore/v3wrapper/wrapper.h"

namespace storagecore::metric {

namespace v3 = storagecore::metrics::v3;

const std::map<std::string, v3wrapper::MetricItem>& Catalogue();

struct Tags {
  std::vector<v3::T> globalTags;
  std::vector<v3::ClientOption> defaultOptions;    // one option carrying globalTags
  std::vector<v3::ClientOption> namespaceOptions;  // the cluster version and "MetricNamespace" = "TQZ_NOX"
};

// Reads CLUSTER_VERSION and METRIC_NAMESPACE; both reach the v1 client's
// global tags through `addV1GlobalTag` (the v1 client's own when empty).
Tags initMetricTag(const env::Lookup& vars,
                   std::function<void(const std::string&, const std::string&)> addV1GlobalTag = {});

// Once for the process, from the process environment.
void Init();
const Tags& ProcessTags();

}  // namespace storagecore::metric
