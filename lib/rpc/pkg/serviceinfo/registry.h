// The server registry and the diagnosis hook, with their no-op defaults.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "lib/platform/clock.h"
#include "lib/platform/error.h"
#include "lib/rpc/pkg/utils/netaddr.h"

namespace brisk::serviceinfo {

// The registration record of a server.
struct RegistryInfo {
  std::string ServiceName;
  utils::NetAddr Addr;
  std::string PayloadCodec;
  int Weight = 0;
  convoy::TimePoint StartTime{};
  convoy::Duration WarmUp{};
  std::map<std::string, std::string> Tags;
};

class Registry {
 public:
  virtual ~Registry() = default;
  virtual convoy::Error Deregister(const RegistryInfo& info) = 0;
  virtual convoy::Error Register(const RegistryInfo& info) = 0;
};

// The server's default registry: success, nothing done.
class NoopRegistry final : public Registry {
 public:
  convoy::Error Deregister(const RegistryInfo&) override { return {}; }
  convoy::Error Register(const RegistryInfo&) override { return {}; }
};

using ProbeName = std::string;
// Shows a state.
using ProbeFunc = std::function<std::any()>;

class DiagnosisService {
 public:
  virtual ~DiagnosisService() = default;
  virtual void RegisterProbeFunc(const ProbeName& name, ProbeFunc fn) = 0;
};

// The default diagnosis service: every registration is ignored.
class NoopService final : public DiagnosisService {
 public:
  void RegisterProbeFunc(const ProbeName&, ProbeFunc) override {}
};

// Hands the probe to the service; nothing without a service.
inline void RegisterProbeFunc(DiagnosisService* svc, const ProbeName& name, ProbeFunc fn) {
  if (svc != nullptr) svc->RegisterProbeFunc(name, std::move(fn));
}

inline ProbeFunc WrapAsProbeFunc(std::any value) {
  return [value = std::move(value)] { return value; };
}

}  // namespace brisk::serviceinfo
