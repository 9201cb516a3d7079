// The process's runtime environment in one place: identity, data centre and
// regions, host addresses. The process-wide instance is built on first use
// from the real environment; tests build their own from a variable map.
//
//   env::MONIKER();              // "-" when the deployment set none
//   env::IDC();                  // detected once
//   env::Environment e(env::EnvironmentSettings{.vars = env::MapLookup({...})});
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/env/datacenter.h"
#include "lib/env/host_addr.h"
#include "lib/env/identity.h"
#include "lib/env/local_addr.h"
#include "lib/env/lookup_env.h"

namespace env {

struct EnvironmentSettings {
  Lookup vars = ProcessLookup();
  DataCenterSettings dataCenter;  // its `vars` is replaced by the one above
  std::function<std::vector<InterfaceInfo>()> interfaces = SystemInterfaces;
  std::string operatorV6Block;  // the operator's own private /40, "" for none
  std::string procCommPattern = "/proc/%d/comm";
  std::function<std::optional<std::string>()> accountName;  // process account when empty
};

class Environment {
 public:
  // Start order: local addresses, data-centre tables, host addresses, identity.
  explicit Environment(EnvironmentSettings settings = {});

  const Identity& identity() const { return identity_; }
  const LocalAddrs& localAddrs() const { return local_; }
  const HostAddrs& hostAddrs() const { return host_; }
  DataCenter& dataCenter() { return *dc_; }
  const PrivateRanges& privateRanges() const { return ranges_; }

  bool IsTesting() const;
  bool IsBench();
  bool IsStagelet() const;
  bool IsEdgeEnvironment() const;
  bool IsProduct();

 private:
  EnvironmentSettings settings_;
  PrivateRanges ranges_;
  LocalAddrs local_;
  std::unique_ptr<DataCenter> dc_;
  HostAddrs host_;
  Identity identity_;
};

// Installs the process-wide environment before its first use; false when it
// already exists (the first one stays).
bool InitDefault(EnvironmentSettings settings);
Environment& Default();

std::string MONIKER();
std::string Cluster();
std::string Env();
std::string Stage();
std::string PodName();
std::string ImageVersion();
bool InCorral();
bool InStellanoCloud();
bool IsTesting();
bool IsBench();
bool IsStagelet();
bool IsEdgeEnvironment();
bool IsProduct();

std::string IDC();
std::string GetIDCFromHost(std::string_view host);
std::string Region();
std::string GetRegionFromIDC(std::string_view idc);
std::string GetVRegionFromVDC(std::string_view vdc);
std::string GetCurrentVRegion();

std::string HostIPV4();
std::string HostIPV6();
std::optional<IPBytes> IPV4();
std::optional<IPBytes> IPV6();
std::string HostIP();
std::string IPStr();
bool HasIPV4();
bool HasIPV6();
bool IsDualStack();
bool IsIPV4Only();
bool IsIPV6Only();

// The local address module of the process.
std::optional<IPBytes> GetLocalIP();
std::string GetLocalIPStr();
std::vector<IPBytes> GetAllLocalIP();
bool IsPrivateIP(const IPBytes& ip);

}  // namespace env
