#include "lib/storagecore/v3wrapper/startup.h"

#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "lib/env/env.h"
#include "lib/storagecore/v3wrapper/clients.h"

namespace storagecore::v3wrapper {

namespace {

const std::set<std::string, std::less<>>& tobComponents() {
  static const std::set<std::string, std::less<>> s = {"api", "kmeta", "index"};
  return s;
}

std::once_flag initOnce;
StartState& state() {
  static StartState s;
  return s;
}

}  // namespace

std::string componentName(std::string_view podName) {
  auto dash = podName.find('-');
  if (dash == std::string_view::npos) return {};
  auto rest = podName.substr(dash + 1);
  return std::string(rest.substr(0, rest.find('-')));
}

std::string getComponentMetricsVersion(const env::Lookup& vars, bool tob) {
  const std::string v = vars("METRICS_VERSION");
  if (tob && !tobComponents().contains(componentName(vars("POD_NAME")))) return v == "v2" ? "v2" : "v3";
  if (v == "v2" || v == "v3" || v == "v4") return v;
  return "v3";
}

StartState Settle(Environment e) {
  if (!e.vars) e.vars = env::ProcessLookup();
  if (!e.moniker) e.moniker = env::MONIKER;
  if (!e.hasIPV6) e.hasIPV6 = env::HasIPV6;
  if (!e.hostIPV6) e.hostIPV6 = env::HostIPV6;
  if (!e.addV1GlobalTag) e.addV1GlobalTag = metrics::v1::AddGlobalTag;

  StartState s;
  s.tob = e.vars("METRICS_MODE") == "ToB";
  s.version = getComponentMetricsVersion(e.vars, s.tob);

  auto addGlobalTag = [&](const std::string& name, const std::string& value) {
    if (value.empty()) return;
    if (s.version == "v2") {
      e.addV1GlobalTag(name, value);
    } else {
      s.globalTags[name] = value;
    }
  };
  const std::pair<const char*, const char*> fromVars[] = {
      {"NOX_CLUSTER_NAME", "nox_cluster"}, {"POD_IP", "pod_ip"},
      {"ENV_NAME", "env_name"},            {"DERRICK_CLUSTER_NAME", "derrick_cluster"},
      {"CLUSTER_VERSION", "nox_version"},  {"METRIC_NAMESPACE", "MetricNamespace"},
  };
  for (const auto& [var, tag] : fromVars) addGlobalTag(tag, e.vars(var));
  addGlobalTag("_moniker", e.moniker());
  if (e.hasIPV6()) addGlobalTag("host_v6", e.hostIPV6());
  addGlobalTag("moniker", e.vars("CORRAL_MONIKER"));
  return s;
}

void Init(Environment e) {
  std::call_once(initOnce, [&] { state() = Settle(std::move(e)); });
}

const StartState& State() { return state(); }

}  // namespace storagecore::v3wrapper
