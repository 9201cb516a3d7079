// Server options: the record every Brisk server is built from, its defaults
// (TCP ":8888", 5 s exit wait, 10 min connection idle time, 10 ms accept
// back-off, exit on SIGINT, SIGTERM and SIGHUP unless ignored) and the option
// functions that change it.
//
//   auto svr = server::NewServer({server::WithServiceAddr(utils::NewNetAddr("tcp", ":9932"))});
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/platform/chan.h"
#include "lib/platform/clock.h"
#include "lib/rpc/pkg/acl/acl.h"
#include "lib/rpc/pkg/endpoint/endpoint.h"
#include "lib/rpc/pkg/event/event.h"
#include "lib/rpc/pkg/limiter/limiter.h"
#include "lib/rpc/pkg/remote/option.h"
#include "lib/rpc/pkg/rpcinfo/endpoint_info.h"
#include "lib/rpc/pkg/rpcinfo/rpc_config.h"
#include "lib/rpc/pkg/rpcinfo/tracer.h"
#include "lib/rpc/pkg/serviceinfo/registry.h"
#include "lib/rpc/pkg/stats/event.h"
#include "lib/rpc/pkg/utils/netaddr.h"

namespace brisk::server {

using DebugInfo = std::vector<std::string>;

struct Options;
struct Option {
  std::function<void(Options* o, DebugInfo* di)> F;
};

class Suite {
 public:
  virtual ~Suite() = default;
  virtual std::vector<Option> Options() const = 0;
  virtual std::string String() const = 0;
};

struct Limit {
  std::optional<limiter::Option> Limits;
  std::shared_ptr<limiter::LimitReporter> LimitReporter;
  std::shared_ptr<limiter::ConcurrencyLimiter> ConLimit;
  std::shared_ptr<limiter::RateLimiter> QPSLimit;
  bool QPSLimitPostDecode = false;
};

using ExitSignalFunc = std::function<convoy::Chan<convoy::Error>()>;

struct Options {
  rpcinfo::EndpointBasicInfo Svr;
  std::shared_ptr<rpcinfo::RPCConfig> Configs;
  int LockBits = 0;
  std::vector<std::shared_ptr<remote::MetaHandler>> MetaHandlers;
  remote::ServerOption RemoteOpt;
  std::function<convoy::Error(const convoy::Context&, const convoy::Error&)> ErrHandle;
  ExitSignalFunc ExitSignal;
  std::shared_ptr<serviceinfo::Registry> Registry;
  std::optional<serviceinfo::RegistryInfo> RegistryInfo;
  std::vector<acl::RejectFunc> ACLRules;
  server::Limit Limit;
  std::vector<endpoint::MiddlewareBuilder> MWBs;
  std::shared_ptr<event::Bus> Bus;
  std::shared_ptr<event::Queue> Events;
  std::function<std::vector<std::string>(const remote::ServerOption&)> SupportedTransportsFunc;
  server::DebugInfo DebugInfo;
  std::shared_ptr<rpcinfo::TraceController> TracerCtl;
  std::optional<stats::Level> StatsLevel;
};

std::unique_ptr<Options> NewOptions(const std::vector<Option>& opts);

// A queue that yields one empty error at the first SIGINT, SIGTERM or
// (unless the process ignores it) SIGHUP; needs the platform's signal hub.
convoy::Chan<convoy::Error> DefaultSysExitSignal();
std::vector<std::string> DefaultSupportedTransportsFunc(const remote::ServerOption& opt);

Option WithSuite(std::shared_ptr<Suite> suite);
Option WithMiddleware(endpoint::Middleware mw, std::string name = "middleware");
Option WithExitWaitTime(convoy::Duration d);
Option WithTracer(std::shared_ptr<rpcinfo::Tracer> t, std::string name = "tracer");
Option WithServiceAddr(utils::NetAddr addr);
Option WithMetaHandler(std::shared_ptr<remote::MetaHandler> h, std::string name = "MetaHandler");
Option WithExitSignal(ExitSignalFunc f, std::string name = "exitSignal");
Option WithRegistry(std::shared_ptr<serviceinfo::Registry> r);
Option WithLimit(limiter::Option lim);
Option WithErrorHandler(std::function<convoy::Error(const convoy::Context&, const convoy::Error&)> h);
Option WithReadWriteTimeout(convoy::Duration d);

}  // namespace brisk::server
