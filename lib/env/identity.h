// Who the process is: service identity, cluster, environment, stage, pod,
// image version and platform flags, read once from the environment at start,
// plus the test-setting predicates that look at the environment on every call.
//
//   env::Identity id = env::ReadIdentity(env::ProcessLookup());
//   if (env::IsTesting(env::ProcessLookup())) ...
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/env/lookup_env.h"

namespace env {

struct Identity {
  std::string moniker = "-";
  std::string cluster = "default";
  std::string env = "prod";
  std::string stage = "-";
  std::string podName = "-";
  std::string imageVersion = "-";
  bool inCorral = false;
  bool inStellanoCloud = false;
  // Recorded for completeness; nothing in the system reads these.
  std::string cloudEnv = "-";
  bool hostNetwork = false;
  std::optional<std::string> primaryPort;
  std::optional<std::string> debugPort;
  std::map<std::string, std::string> ports;  // container port -> host port
};

// Reads every identity value from `vars` (unset and empty alike).
Identity ReadIdentity(const Lookup& vars);

// A decimal integer (optional sign) from 0 to 65535.
bool isValidPort(std::string_view text);

// The container platform's port assignments into `id`.
void parseCorralPorts(const Lookup& vars, Identity& id);

// Predicates evaluated on every call.
bool IsTesting(const Lookup& vars);
bool IsStagelet(const Lookup& vars);
bool IsEdgeEnvironment(const Lookup& vars);
// Whether the data-centre name is one of the offline test environment's.
bool IsBenchIDC(std::string_view idc);

// What the production test needs besides variables; the defaults look at the
// real process (its account, its parent's command name).
struct ProductProbe {
  std::function<std::string()> idc;  // the process data centre (may run detection)
  // The account name of the process; nullopt when the lookup fails.
  std::function<std::optional<std::string>()> accountName;
  // The parent's command name file; "%d" is replaced by the parent's pid.
  std::string procCommPattern = "/proc/%d/comm";
};
bool IsProduct(const Lookup& vars, const ProductProbe& probe);

}  // namespace env
