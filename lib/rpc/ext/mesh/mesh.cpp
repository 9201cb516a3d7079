#include "lib/rpc/ext/mesh/mesh.h"

#include <netdb.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdlib>
#include <mutex>

#include "lib/basekit/metainfo.h"
#include "lib/platform/format.h"
#include "lib/rpc/pkg/retry/stop.h"

namespace brisk::ext::mesh {

namespace {

struct addrs {
  std::optional<utils::NetAddr> ingress;
  std::optional<utils::NetAddr> egress;
};

// Written once by Init during start-up, read afterwards.
addrs& meshAddrs() {
  static addrs a;
  return a;
}

// host ":" port, with the host looked up; the resolved numeric address.
std::optional<std::string> resolveTCP(const std::string& value) {
  auto colon = value.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = value.substr(0, colon);
  std::string port = value.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (port.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res) != 0 || res == nullptr)
    return std::nullopt;
  char hostBuf[NI_MAXHOST], portBuf[NI_MAXSERV];
  int rc = getnameinfo(res->ai_addr, res->ai_addrlen, hostBuf, sizeof hostBuf, portBuf, sizeof portBuf,
                       NI_NUMERICHOST | NI_NUMERICSERV);
  bool v6 = res->ai_family == AF_INET6;
  freeaddrinfo(res);
  if (rc != 0) return std::nullopt;
  return v6 ? convoy::Sprintf("[%s]:%s", hostBuf, portBuf) : convoy::Sprintf("%s:%s", hostBuf, portBuf);
}

std::optional<uint64_t> parseU64(const std::string& s) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

utils::NetAddr resolveMeshAddress(const std::string& value) {
  if (auto tcp = resolveTCP(value)) return utils::NetAddr("tcp", *tcp);
  return utils::NetAddr("unix", value);
}

std::optional<utils::NetAddr> getMeshAddress(const char* env) {
  const char* v = std::getenv(env);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return resolveMeshAddress(v);
}

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    meshAddrs().ingress = getMeshAddress(kIngressAddrEnv);
    meshAddrs().egress = getMeshAddress(kEgressAddrEnv);
    retry::RegisterDDLStop(&ddlStop);
  });
}

bool IngressEnabled() { return meshAddrs().ingress.has_value(); }
bool EgressEnabled() { return meshAddrs().egress.has_value(); }

std::pair<bool, std::string> ddlStopAt(const std::optional<utils::NetAddr>& ingress, const convoy::Context& ctx,
                                       const retry::StopPolicy& p, const convoy::Clock& clock) {
  if (!p.DDLStop || !ingress) return {false, ""};
  auto [remainText, found] = basekit::metainfo::GetPersistentValue(ctx, kDDLRemainTime);
  auto remain = found ? parseU64(remainText) : std::nullopt;
  if (!remain) return {false, ""};
  if (*remain == 0) return {true, convoy::Sprintf("ddl stop retry, ddlRemainUS=%d", 0)};
  auto [startText, startFound] = basekit::metainfo::GetPersistentValue(ctx, kIngressStartTime);
  auto start = startFound ? parseU64(startText) : std::nullopt;
  if (!start || *start == 0) return {false, ""};
  uint64_t nowUS = static_cast<uint64_t>(clock.Now().time_since_epoch().count()) / 1000;
  uint64_t handled = nowUS - *start;  // a start after our clock wraps to a huge value: stop
  if (*remain < handled)
    return {true, convoy::Sprintf("ddl stop retry, ddlRemainUS=%d, handledUS=%d", *remain, handled)};
  return {false, ""};
}

std::pair<bool, std::string> ddlStop(const convoy::Context& ctx, const retry::StopPolicy& p) {
  return ddlStopAt(meshAddrs().ingress, ctx, p, convoy::RealClock());
}

}  // namespace brisk::ext::mesh
