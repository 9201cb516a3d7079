// Remote metrics configuration: the minimum reporting interval per tenant,
// fetched from the metrics configuration service that a router names for the
// process's data centre, and kept in memory; also the name and endpoints of
// the metrics producer service.
//
//   configsvc::ProviderSettings s;          // router hosts are deployment settings
//   auto p = configsvc::NewOrvtMetricConfigProvider(s);
//   auto cfg = p->GetConfig("tenant-a");    // cfg->MinIntervalInSecond
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/env/lookup_env.h"
#include "lib/platform/clock.h"
#include "lib/platform/error.h"
#include "lib/platform/http/client.h"

namespace metrics::configsvc {

struct MetricsConfig {
  std::optional<std::string> Tenant;
  std::optional<bool> IsTenantActive;
  std::optional<int64_t> MinIntervalInSecond;
  std::optional<std::map<std::string, nlohmann::json>> Extras;
};

inline std::optional<std::string> StringReference(std::string v) { return v; }
inline std::optional<int64_t> IntReference(int64_t v) { return v; }
inline std::optional<bool> BoolReference(bool v) { return v; }

// Tenant "default", active, 30 s.
const MetricsConfig& DefaultConfig();

class MetricsConfigProvider {
 public:
  virtual ~MetricsConfigProvider() = default;
  virtual convoy::Result<std::optional<MetricsConfig>> GetConfig(const std::string& tenant) = 0;
};

enum RegionType : int32_t { kRegionDefault = 0, kRegionKpz = 1, kRegionGCP = 2 };

// What the provider reads of its deployment; the defaults read the process
// environment. The router hosts are per region (default, Kpz, GCP).
struct ProviderSettings {
  env::Lookup vars = env::ProcessLookup();
  std::function<std::string()> dc;      // the data centre (vendor tags' GetDC)
  std::function<std::string()> idc;     // the detected data centre
  std::function<std::string()> region;  // the detected region
  std::function<bool()> inBench;
  std::function<bool()> hasIPV4, hasIPV6;
  std::array<std::string, 3> routerHosts;
  std::string gcpDataCentre;
  convoy::Duration timeout = std::chrono::seconds(5);
  convoy::Duration retryPause = std::chrono::milliseconds(100);
};

struct config {
  std::string dc;
  bool cacheConfig = true;
  int retryTimes = 3;
  convoy::Duration timeout = std::chrono::seconds(5);
  RegionType regionType = kRegionDefault;
  bool inBench = false;

  bool inKpz() const { return regionType == kRegionKpz; }
  bool inGCP() const { return regionType == kRegionGCP; }
};

using Option = std::function<void(config&)>;
Option SetInKpz();
Option SetInGCP();

RegionType DetermineRegion(const ProviderSettings& s);

// "scheme://domain/path?k=v&..." with the values escaped; "empty domain" and
// "invalid kvlist" on bad input.
convoy::Result<std::string> composeUrl(bool https, const std::string& domain, const std::string& path,
                                       const std::vector<std::string>& kvs);

class OrvtMetricsConfigProvider : public MetricsConfigProvider {
 public:
  OrvtMetricsConfigProvider(ProviderSettings s, const std::vector<Option>& opts);

  convoy::Result<std::optional<MetricsConfig>> GetConfig(const std::string& tenant) override;
  // The producer's discovery name; on a failed router exchange the usual
  // name together with the error.
  std::pair<std::string, convoy::Error> GetProducer();
  convoy::Result<std::vector<std::string>> GetProducerEndpoints();
  const config& conf() const { return conf_; }
  // What the router said of a name, if anything.
  std::optional<std::string> routerEntry(const std::string& name);

 private:
  convoy::Result<std::string> getResponseBody(int tries, const std::string& url);
  convoy::Error initRouterMap();
  convoy::Result<int64_t> getMinInterval(const std::string& tenant);

  ProviderSettings settings_;
  config conf_;
  std::shared_mutex cacheMu_;
  std::map<std::string, MetricsConfig> caches_;
  // The router client.
  convoy::http::Client cli_;
  std::string routerURl_;
  std::shared_mutex rwLock_;
  std::map<std::string, std::string> routerMap_;
};

std::unique_ptr<OrvtMetricsConfigProvider> NewOrvtMetricConfigProvider(ProviderSettings s,
                                                                       const std::vector<Option>& opts = {});

// A JSON value in the plain text form the messages show.
std::string jsonText(const nlohmann::json& v);

}  // namespace metrics::configsvc
