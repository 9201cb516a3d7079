// Whether a local mesh proxy carries this process's incoming (ingress) and
// outgoing (egress) traffic, read once from "TRELLIS_INGRESS_ADDR" and
// "TRELLIS_EGRESS_ADDR"; and the retry deadline stop: behind an ingress
// proxy a retry stops once the deadline the proxy passed down is used up.
//
//   mesh::Init();                       // once at start-up; registers the deadline stop
//   if (mesh::EgressEnabled()) ...
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "lib/platform/clock.h"
#include "lib/platform/context.h"
#include "lib/rpc/pkg/retry/policy.h"
#include "lib/rpc/pkg/utils/netaddr.h"

namespace brisk::ext::mesh {

inline constexpr const char* kIngressAddrEnv = "TRELLIS_INGRESS_ADDR";
inline constexpr const char* kEgressAddrEnv = "TRELLIS_EGRESS_ADDR";
// Persistent call metadata the ingress proxy sets, in microseconds.
inline constexpr const char* kDDLRemainTime = "DDL_REMAIN_TIME";
inline constexpr const char* kIngressStartTime = "INGRESS_START_TIME";

// Reads the environment and registers the deadline stop with the retry
// package; only the first call does anything.
void Init();

bool IngressEnabled();
bool EgressEnabled();

// The address a variable names: none when unset or empty, a TCP address
// when it resolves as host:port, else a Unix-socket path.
std::optional<utils::NetAddr> getMeshAddress(const char* env);
utils::NetAddr resolveMeshAddress(const std::string& value);

// The deadline stop of a process whose ingress address is `ingress`, at the
// clock's time.
std::pair<bool, std::string> ddlStopAt(const std::optional<utils::NetAddr>& ingress, const convoy::Context& ctx,
                                       const retry::StopPolicy& p, const convoy::Clock& clock);
// The registered form: this process's ingress address and the real clock.
std::pair<bool, std::string> ddlStop(const convoy::Context& ctx, const retry::StopPolicy& p);

}  // namespace brisk::ext::mesh
