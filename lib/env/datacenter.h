// The data centre of the process (detected once from a chain of local
// sources), the data centre of any host address (net-segment tables reloaded
// on a period) and regions (a built-in table, then a region file reloaded on
// the same period).
//
//   env::DataCenter dc(env::DataCenterSettings{});   // loads the tables, arms reloads
//   dc.IDC();                                       // "lf", or "-" when nothing said
//   dc.GetIDCFromHost("10.1.2.3");
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/env/lookup_env.h"
#include "lib/env/net_segment.h"
#include "lib/platform/clock.h"
#include "lib/platform/snapshot.h"

namespace env {

using RegionMap = std::map<std::string, std::string, std::less<>>;

struct DataCenterSettings {
  Lookup vars = ProcessLookup();
  convoy::Clock* clock = nullptr;  // RealClock() when null
  std::string datacenterFile = "/opt/tmp/consul_agent/datacenter";
  std::string determineScript = "/opt/lynx/agentkit/bin/determine_dc.sh";
  // Run as `bash -c` text; must print the data-centre name (the third field of
  // the agent report's "Data center" line).
  std::string agentReportPipeline = "consul_agent info 2>/dev/null | grep 'Data center' | awk '{print $3}'";
  std::string shell = "bash";
  std::vector<std::string> ipv4SegmentFiles = {"/opt/tmp/consul_agent/netsegment", "/opt/lynx/quarn/netsegment"};
  std::vector<std::string> ipv6SegmentFiles = {"/opt/tmp/consul_agent/netsegment6", "/opt/lynx/quarn/netsegment6"};
  std::string regionFile = "/opt/lynx/quarn/region.json";
  convoy::Duration reloadPeriod = std::chrono::seconds(300);
  // Longest a detection command may run before it is killed.
  convoy::Duration commandTimeout = std::chrono::seconds(10);
  // The operator's site tables: data centre -> region, virtual data centre ->
  // virtual region. Consulted before the region file.
  RegionMap builtinRegions;
  RegionMap builtinVRegions;
};

class DataCenter {
 public:
  // Loads both net-segment tables and the region file, then re-arms each
  // reload `reloadPeriod` after its end until destroyed.
  explicit DataCenter(DataCenterSettings settings);
  ~DataCenter();
  DataCenter(const DataCenter&) = delete;
  DataCenter& operator=(const DataCenter&) = delete;

  // The process data centre; detected on the first call and then kept.
  std::string IDC();
  std::string GetIDCFromHost(std::string_view host) const;
  // The region of IDC(); computed on the first call and kept.
  std::string Region();
  std::string GetRegionFromIDC(std::string_view idc) const;
  std::string GetVRegionFromVDC(std::string_view vdc) const;
  std::string GetCurrentVRegion();
  // Whether the region file lists the name.
  bool hasIDC(std::string_view idc) const;

  // One reload of each table now (what the timers do); re-arms its timer.
  void refreshIDCs();
  void refreshRegion();

  struct Tables;

 private:
  std::string detect();

  std::shared_ptr<Tables> tables_;
  std::mutex idcMu_;
  std::optional<std::string> idc_;
  std::optional<std::string> region_;
};

}  // namespace env
