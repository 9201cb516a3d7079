#include "lib/env/identity.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <fstream>
#include <sstream>

#include "lib/env/text.h"

namespace env {

bool isValidPort(std::string_view text) {
  if (text.empty()) return false;
  std::string_view digits = text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > 12) return false;
  long long v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size()) return false;
  if (negative) v = -v;
  return v >= 0 && v <= 65535;
}

void parseCorralPorts(const Lookup& vars, Identity& id) {
  if (std::string p = vars("CORRAL_PRIMARY_PORT"); isValidPort(p)) id.primaryPort = p;
  if (std::string p = vars("CORRAL_DEBUG_PORT"); isValidPort(p)) id.debugPort = p;
  std::string all = vars("CORRAL_PORTS");
  if (all.empty()) return;
  std::vector<std::string> entries = splitExact(trimSpace(all), ' ');
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!isValidPort(entries[i])) continue;
    std::string host = vars("PORT" + std::to_string(i));
    if (isValidPort(host)) id.ports[entries[i]] = host;
  }
}

Identity ReadIdentity(const Lookup& vars) {
  Identity id;
  if (std::string v = FirstOf(vars, {"SERVICE_ENV", "CORRAL_ENV"}); !v.empty()) id.env = v;
  id.inCorral = vars("IS_CORRAL_DOCKER_ENV") == "1";
  parseCorralPorts(vars, id);
  if (std::string v = FirstOf(vars, {"LOAD_SERVICE_MONIKER", "MONIKER", "CORRAL_MONIKER"}); !v.empty()) {
    id.moniker = v;
  }
  if (std::string v = vars("SERVICE_CLUSTER"); !v.empty()) id.cluster = v;
  if (id.inCorral) {
    if (std::string v = vars("CORRAL_STAGE"); !v.empty()) id.stage = v;
  }
  if (std::string v = vars("MY_POD_NAME"); !v.empty()) id.podName = v;
  if (std::string v = vars("CURRENT_VERSION"); !v.empty()) id.imageVersion = v;
  std::string cloud = vars("PAAS_CLOUD_ENV");
  if (!cloud.empty()) id.cloudEnv = cloud;
  id.inStellanoCloud = cloud == "STELLANO";
  id.hostNetwork = vars("IS_HOST_NETWORK") == "1";
  return id;
}

bool IsTesting(const Lookup& vars) { return vars("TESTING_PREFIX") == "offline"; }
bool IsStagelet(const Lookup& vars) { return vars("CORRAL_HOST_ENV") == "stagelet"; }
bool IsEdgeEnvironment(const Lookup& vars) { return vars("IS_EDGE_ENVIRONMENT") == "1"; }

bool IsBenchIDC(std::string_view idc) {
  static constexpr std::array<std::string_view, 4> kBench = {"bench", "benchi18n", "benchxfl", "benchkpz"};
  for (auto b : kBench) {
    if (idc == b) return true;
  }
  return false;
}

namespace {

std::optional<std::string> processAccount() {
  struct passwd pw{};
  struct passwd* out = nullptr;
  std::array<char, 4096> buf{};
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &out) != 0 || out == nullptr) return std::nullopt;
  return std::string(out->pw_name);
}

}  // namespace

bool IsProduct(const Lookup& vars, const ProductProbe& probe) {
  if (IsTesting(vars)) return false;
  if (probe.idc && IsBenchIDC(probe.idc())) return false;
  if (!vars("IS_PROD_RUNTIME").empty() || !vars("SERVICE_ENV").empty()) return true;
  std::optional<std::string> account = probe.accountName ? probe.accountName() : processAccount();
  if (!account) return false;
  std::string path = probe.procCommPattern;
  if (auto pos = path.find("%d"); pos != std::string::npos) {
    path.replace(pos, 2, std::to_string(getppid()));
  }
  std::ifstream in(path);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  std::string comm = trimSpace(ss.str());
  return *account == "lynx" && (comm == "supervise" || comm == "systemd");
}

}  // namespace env
