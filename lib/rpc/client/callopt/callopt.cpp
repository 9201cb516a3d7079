#include "lib/rpc/client/callopt/callopt.h"

#include <netdb.h>
#include <sys/socket.h>

#include <mutex>

#include "lib/rpc/pkg/discovery/discovery.h"

namespace brisk::client::callopt {

namespace {

std::mutex poolMu;
std::vector<CallOptions*>& pool() {
  static auto* p = new std::vector<CallOptions*>();
  return *p;
}

}  // namespace

CallOptions* newCallOptions() {
  {
    std::lock_guard lk(poolMu);
    if (!pool().empty()) {
      CallOptions* o = pool().back();
      pool().pop_back();
      return o;
    }
  }
  return new CallOptions();
}

void CallOptions::Recycle(CallOptions* o) {
  if (o == nullptr) return;
  o->configs.reset();
  o->svr.reset();
  o->RetryPolicy.reset();
  o->Fallback.reset();
  o->locks.Zero();
  std::lock_guard lk(poolMu);
  pool().push_back(o);
}

std::string networkOf(const std::string& addr) {
  std::string host, port;
  if (!addr.empty() && addr.front() == '[') {
    auto close = addr.find(']');
    if (close == std::string::npos || close + 1 >= addr.size() || addr[close + 1] != ':') return "unix";
    host = addr.substr(1, close - 1);
    port = addr.substr(close + 2);
  } else {
    auto colon = addr.rfind(':');
    if (colon == std::string::npos) return "unix";
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
    if (host.find(':') != std::string::npos) return "unix";
  }
  if (port.empty()) return "unix";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (res != nullptr) freeaddrinfo(res);
  return rc == 0 ? "tcp" : "unix";
}

Option WithHostPort(std::string hostport) {
  return Option{[hostport](CallOptions* o, std::string* di) {
    di->append("WithHostPort(").append(hostport).append("),");
    o->svr->SetInstance(discovery::NewInstance(networkOf(hostport), hostport, 10));
  }};
}

Option WithRPCTimeout(convoy::Duration d) {
  return Option{[d](CallOptions* o, std::string* di) {
    di->append("WithRPCTimeout()");
    (void)o->configs->SetRPCTimeout(d);
    o->locks.Bits |= rpcinfo::kBitRPCTimeout;
    (void)o->configs->SetReadWriteTimeout(d);
    o->locks.Bits |= rpcinfo::kBitReadWriteTimeout;
  }};
}

Option WithConnectTimeout(convoy::Duration d) {
  return Option{[d](CallOptions* o, std::string* di) {
    di->append("WithConnectTimeout()");
    (void)o->configs->SetConnectTimeout(d);
    o->locks.Bits |= rpcinfo::kBitConnectTimeout;
  }};
}

std::pair<std::string, CallOptions*> Apply(const std::vector<Option>& cos,
                                           const std::shared_ptr<rpcinfo::MutableRPCConfig>& cfg,
                                           const std::shared_ptr<remoteinfo::RemoteInfo>& svr,
                                           const ConfigLocks& locks, discovery::HTTPResolver* httpResolver) {
  std::string di;
  di.reserve(64);
  CallOptions* o = newCallOptions();
  o->configs = cfg;
  o->svr = svr;
  o->httpResolver = httpResolver;
  o->locks.Merge(locks);
  di.push_back('[');
  for (size_t i = 0; i < cos.size(); ++i) {
    if (i > 0) di.push_back(',');
    cos[i].f(o, &di);
  }
  di.push_back(']');
  o->locks.ApplyLocks(cfg.get(), svr.get());
  return {std::move(di), o};
}

}  // namespace brisk::client::callopt
