// Start-up of the metrics wrapper: the component's metrics version, the ToB
// mode and the process's global metric tags, all from the environment.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "lib/env/lookup_env.h"

namespace storagecore::v3wrapper {

// What start-up reads; tests hand in their own.
struct Environment {
  env::Lookup vars;                                   // the process environment when empty
  std::function<std::string()> moniker;               // env::MONIKER when empty
  std::function<bool()> hasIPV6;                      // env::HasIPV6 when empty
  std::function<std::string()> hostIPV6;              // env::HostIPV6 when empty
  std::function<void(const std::string&, const std::string&)> addV1GlobalTag;  // the v1 client's
};

struct StartState {
  std::string version = "v3";  // "v2", "v3" or "v4"
  bool tob = false;
  std::map<std::string, std::string> globalTags;  // the wrapper's own table (not v2)
};

// The second dash-separated field of a pod name, "" when there is none.
std::string componentName(std::string_view podName);
std::string getComponentMetricsVersion(const env::Lookup& vars, bool tob);

// Settles the state from `e` and adds the environment's tags: to the v1
// client's global tags in version "v2", else to the returned table.
StartState Settle(Environment e);

// Runs `Settle` once for the process (later calls do nothing).
void Init(Environment e = {});
// The process's state: "v3" and no tags until `Init` ran.
const StartState& State();

}  // namespace storagecore::v3wrapper
