// Environment tags of measurements: which platform tags every measurement
// carries, and the pod address, data centre, host name and primary service
// derived from the environment and the platform's files.
//
//   metrics::VendorEnv e = metrics::DefaultVendorEnv();
//   metrics::GetHost(e);                  // "n8-003-045" for host 10.8.3.45
//   auto p = metrics::NewOrvtVendorTagsProvider(e);
//   p->GetTags();                         // immutable entries win
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/env/lookup_env.h"
#include "lib/metrics/tags.h"

namespace metrics {

// What the derivations read. The default draws on the process environment;
// tests give their own values and files.
struct VendorEnv {
  env::Lookup vars = env::ProcessLookup();
  std::function<bool()> inCorral;
  std::function<std::string()> podName, cluster, stage, envName, imageVersion, moniker;
  std::function<std::string()> hostIPV4, hostIPV6;  // "" when the host has none
  std::function<bool()> hasIPV6;
  std::function<std::string()> systemHostname;  // "" when the query fails
  std::function<std::string()> idc;             // the detected data centre
  std::string edgeConfFile = "/opt/tmp/metric/edge.conf";
  std::string stageletMarkerFile = "/opt/tmp/orvos/stagelet";
  std::string clusterFile = "/opt/tmp/corral/cluster";
  std::string subclusterFile = "/opt/tmp/corral/subcluster";
  // The deployment's site table: data-centre name -> pre-production name, and
  // the site names that, given as the flag, replace the data centre. Empty
  // unless the deployment configures them.
  std::map<std::string, std::string> stageletSites;
  std::vector<std::string> designatedSites;
};

VendorEnv DefaultVendorEnv();

std::string GetPodIP(const VendorEnv& e);
std::string GetPhysicalCluster(const VendorEnv& e);
bool IsSidecar(const VendorEnv& e);
std::string GetPrimaryMoniker(const VendorEnv& e);
std::string GetHost(const VendorEnv& e);
std::string HostIPToHost(std::string_view ip);
std::string GetDC(const VendorEnv& e);
// The pre-production flag and the data-centre rewrite it implies.
std::string getStageletFlag(const VendorEnv& e);
std::string overwriteDCForStagelet(const VendorEnv& e, std::string dc);

using TagMap = std::map<std::string, std::string>;

class VendorTagsProvider {
 public:
  virtual ~VendorTagsProvider() = default;
  virtual const TagMap& GetImmutableTags() const = 0;
  virtual const TagMap& GetRewritableTags() const = 0;
  virtual TagMap GetTags() const = 0;
};

struct VendorTagsConfig {
  bool withDcHost = true;
};
using VendorTagsOption = std::function<void(VendorTagsConfig&)>;

std::unique_ptr<VendorTagsProvider> NewOrvtVendorTagsProvider(const VendorEnv& e,
                                                              const std::vector<VendorTagsOption>& opts = {});

// The global tags the v1 client adds at start, in their order.
std::vector<T> environmentTags(const VendorEnv& e);
std::vector<T> defaultEnvironmentTags();

}  // namespace metrics
