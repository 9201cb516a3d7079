#include "lib/env/env.h"

#include <mutex>

namespace env {

Environment::Environment(EnvironmentSettings settings)
    : settings_(std::move(settings)), ranges_(settings_.operatorV6Block) {
  local_ = ScanLocalAddrs(settings_.interfaces ? settings_.interfaces() : std::vector<InterfaceInfo>{}, ranges_);
  DataCenterSettings dcs = settings_.dataCenter;
  dcs.vars = settings_.vars;
  dc_ = std::make_unique<DataCenter>(std::move(dcs));
  host_ = ReadHostAddrs(settings_.vars, local_);
  identity_ = ReadIdentity(settings_.vars);
}

bool Environment::IsTesting() const { return env::IsTesting(settings_.vars); }
bool Environment::IsBench() { return IsBenchIDC(dc_->IDC()); }
bool Environment::IsStagelet() const { return env::IsStagelet(settings_.vars); }
bool Environment::IsEdgeEnvironment() const { return env::IsEdgeEnvironment(settings_.vars); }

bool Environment::IsProduct() {
  ProductProbe probe;
  probe.idc = [this] { return dc_->IDC(); };
  probe.accountName = settings_.accountName;
  probe.procCommPattern = settings_.procCommPattern;
  return env::IsProduct(settings_.vars, probe);
}

namespace {

std::mutex gMu;
// Never destroyed: its reload timers must not be stopped on a clock that the
// end of the process has already taken down.
Environment* gDefault = nullptr;

}  // namespace

bool InitDefault(EnvironmentSettings settings) {
  std::lock_guard lk(gMu);
  if (gDefault) return false;
  gDefault = new Environment(std::move(settings));
  return true;
}

Environment& Default() {
  std::lock_guard lk(gMu);
  if (!gDefault) gDefault = new Environment();
  return *gDefault;
}

std::string MONIKER() { return Default().identity().moniker; }
std::string Cluster() { return Default().identity().cluster; }
std::string Env() { return Default().identity().env; }
std::string Stage() { return Default().identity().stage; }
std::string PodName() { return Default().identity().podName; }
std::string ImageVersion() { return Default().identity().imageVersion; }
bool InCorral() { return Default().identity().inCorral; }
bool InStellanoCloud() { return Default().identity().inStellanoCloud; }
bool IsTesting() { return Default().IsTesting(); }
bool IsBench() { return Default().IsBench(); }
bool IsStagelet() { return Default().IsStagelet(); }
bool IsEdgeEnvironment() { return Default().IsEdgeEnvironment(); }
bool IsProduct() { return Default().IsProduct(); }

std::string IDC() { return Default().dataCenter().IDC(); }
std::string GetIDCFromHost(std::string_view host) { return Default().dataCenter().GetIDCFromHost(host); }
std::string Region() { return Default().dataCenter().Region(); }
std::string GetRegionFromIDC(std::string_view idc) { return Default().dataCenter().GetRegionFromIDC(idc); }
std::string GetVRegionFromVDC(std::string_view vdc) { return Default().dataCenter().GetVRegionFromVDC(vdc); }
std::string GetCurrentVRegion() { return Default().dataCenter().GetCurrentVRegion(); }

std::string HostIPV4() { return Default().hostAddrs().HostIPV4(); }
std::string HostIPV6() { return Default().hostAddrs().HostIPV6(); }
std::optional<IPBytes> IPV4() { return Default().hostAddrs().IPV4(); }
std::optional<IPBytes> IPV6() { return Default().hostAddrs().IPV6(); }
std::string HostIP() { return Default().hostAddrs().HostIP(); }
std::string IPStr() { return Default().hostAddrs().IPStr(); }
bool HasIPV4() { return Default().hostAddrs().HasIPV4(); }
bool HasIPV6() { return Default().hostAddrs().HasIPV6(); }
bool IsDualStack() { return Default().hostAddrs().IsDualStack(); }
bool IsIPV4Only() { return Default().hostAddrs().IsIPV4Only(); }
bool IsIPV6Only() { return Default().hostAddrs().IsIPV6Only(); }

std::optional<IPBytes> GetLocalIP() { return Default().localAddrs().GetLocalIP(); }
std::string GetLocalIPStr() { return Default().localAddrs().GetLocalIPStr(); }
std::vector<IPBytes> GetAllLocalIP() { return Default().localAddrs().GetAllLocalIP(); }
bool IsPrivateIP(const IPBytes& ip) { return Default().privateRanges().Contains(ip); }

}  // namespace env
