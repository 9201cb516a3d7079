#include "lib/logging/logs/environment.h"

#include <atomic>
#include <cstdlib>
#include <string_view>

namespace logs {
namespace {

std::string firstSet(std::initializer_list<const char*> names, std::string_view fallback) {
  for (const char* n : names) {
    const char* v = std::getenv(n);
    if (v != nullptr && *v != '\0') return v;
  }
  return std::string(fallback);
}

bool equals(const char* name, std::string_view want) {
  const char* v = std::getenv(name);
  return v != nullptr && want == v;
}

class VariablesEnv final : public Environment {
 public:
  VariablesEnv()
      : inCorral_(equals("IS_CORRAL_DOCKER_ENV", "1")),
        moniker_(firstSet({"LOAD_SERVICE_MONIKER", "MONIKER", "CORRAL_MONIKER"}, "-")),
        cluster_(firstSet({"SERVICE_CLUSTER"}, "default")),
        stage_(inCorral_ ? firstSet({"CORRAL_STAGE"}, "-") : "-"),
        // Outside the container platform the address comes from the interface
        // scan of the environment library; until it is installed the line says "-".
        host_(inCorral_ ? firstSet({"MY_HOST_IP", "MY_HOST_IPV6"}, "-") : "-") {}

  std::string HostIP() const override { return host_; }
  std::string Moniker() const override { return moniker_; }
  std::string Cluster() const override { return cluster_; }
  std::string Stage() const override { return stage_; }
  bool InCorral() const override { return inCorral_; }

 private:
  bool inCorral_;
  std::string moniker_, cluster_, stage_, host_;
};

std::atomic<std::shared_ptr<const Environment>>& installed() {
  static std::atomic<std::shared_ptr<const Environment>> env;
  return env;
}

}  // namespace

std::shared_ptr<const Environment> VariablesEnvironment() {
  static const std::shared_ptr<const Environment> env = std::make_shared<VariablesEnv>();
  return env;
}

std::shared_ptr<const Environment> GetEnvironment() {
  auto env = installed().load(std::memory_order_acquire);
  return env ? env : VariablesEnvironment();
}

void SetEnvironment(std::shared_ptr<const Environment> env) {
  installed().store(std::move(env), std::memory_order_release);
}

}  // namespace logs
