// Client options: the record every Brisk client is built from, its defaults,
// the option functions that change it (each logs one entry) and the choice
// of connection pool once all options ran.
//
//   auto opts = client::NewOptions({client::WithDestService("anything"),
//                                   client::WithRPCTimeout(60s), client::WithConnectTimeout(60s)});
//   // purely-payload framing, long pool 0/10/100 idle connections, 60 s idle time-out
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/platform/clock.h"
#include "lib/rpc/client/callopt/config_locks.h"
#include "lib/rpc/pkg/acl/acl.h"
#include "lib/rpc/pkg/circuitbreak/cbsuite.h"
#include "lib/rpc/pkg/discovery/discovery.h"
#include "lib/rpc/pkg/discovery/http_resolver.h"
#include "lib/rpc/pkg/discovery/pool_config.h"
#include "lib/rpc/pkg/endpoint/endpoint.h"
#include "lib/rpc/pkg/event/event.h"
#include "lib/rpc/pkg/fallback/fallback.h"
#include "lib/rpc/pkg/loadbalance/lbcache/lbcache.h"
#include "lib/rpc/pkg/loadbalance/loadbalance.h"
#include "lib/rpc/pkg/remote/option.h"
#include "lib/rpc/pkg/retry/container.h"
#include "lib/rpc/pkg/rpcinfo/endpoint_info.h"
#include "lib/rpc/pkg/rpcinfo/rpc_config.h"
#include "lib/rpc/pkg/rpcinfo/tracer.h"
#include "lib/rpc/pkg/serviceinfo/option_once.h"
#include "lib/rpc/pkg/serviceinfo/protocol.h"
#include "lib/rpc/pkg/stats/event.h"
#include "lib/rpc/pkg/warmup/warmup.h"

namespace brisk::client {

// One entry of the option log: a text, or a suite with its own nested log.
struct DebugEntry;
using DebugInfo = std::vector<DebugEntry>;
struct SuiteRecord {
  std::string Suite;
  DebugInfo Options;
};
struct DebugEntry {
  std::string Text;
  std::shared_ptr<SuiteRecord> Suite;  // set for a suite entry
};

struct Options;
struct Option {
  std::function<void(Options* o, DebugInfo* di)> F;
};

class Suite {
 public:
  virtual ~Suite() = default;
  virtual std::vector<Option> Options() const = 0;
  // How the suite shows in the option log.
  virtual std::string String() const = 0;
};

using ErrHandler = std::function<convoy::Error(const convoy::Context&, const convoy::Error&)>;
using CloseCallback = std::function<convoy::Error()>;

struct Options {
  rpcinfo::EndpointBasicInfo Cli;
  rpcinfo::EndpointBasicInfo Svr;
  std::shared_ptr<rpcinfo::RPCConfig> Configs;
  ConfigLocks Locks;
  serviceinfo::OptionOnce Once;
  std::vector<std::shared_ptr<remote::MetaHandler>> MetaHandlers;
  remote::ClientOption RemoteOpt;
  std::shared_ptr<discovery::Resolver> Resolver;
  std::shared_ptr<discovery::HTTPResolver> HTTPResolver;
  // Instance picking; none: a cacheable weighted round-robin balancer.
  std::shared_ptr<loadbalance::Loadbalancer> Balancer;
  // Replaces the balancer cache's options as a whole when set.
  std::optional<loadbalance::lbcache::Options> BalancerCacheOpt;
  std::optional<discovery::IdleConfig> PoolCfg;
  ErrHandler ErrHandle;
  std::string Targets;
  // Service and instance breakers; none: both middleware slots pass calls through.
  std::shared_ptr<circuitbreak::CBSuite> CBSuite;
  std::shared_ptr<rpcinfo::TimeoutProvider> Timeouts;
  std::vector<acl::RejectFunc> ACLRules;
  std::vector<endpoint::MiddlewareBuilder> MWBs;
  std::vector<endpoint::MiddlewareBuilder> IMWBs;
  std::shared_ptr<event::Bus> Bus;
  std::shared_ptr<event::Queue> Events;
  convoy::Duration ExtraTimeout{};
  client::DebugInfo DebugInfo;
  std::shared_ptr<rpcinfo::TraceController> TracerCtl;
  std::optional<stats::Level> StatsLevel;
  // Retry policies by method (empty: none), the container that runs them,
  // the client-wide result hooks, and the fallback after a finished call.
  std::map<std::string, retry::Policy> RetryMethodPolicies;
  std::shared_ptr<retry::Container> RetryContainer;
  std::shared_ptr<retry::ShouldResultRetry> RetryWithResult;
  std::shared_ptr<fallback::Policy> Fallback;
  std::vector<CloseCallback> CloseCallbacks;
  // Discovery and connection warm-up at construction; none: no warm-up.
  std::shared_ptr<warmup::ClientOption> WarmUpOption;

  // Applies each option in order with this record's own log.
  void Apply(const std::vector<Option>& opts);
};

// Defaults, the options in order, the pool choice, the statistics level.
// A refused option argument throws std::invalid_argument.
std::unique_ptr<Options> NewOptions(const std::vector<Option>& opts);

// The default long-pool idle settings: 0 min, 10 per address, 100 in all, 60 s.
discovery::IdleConfig DefaultPoolConfig();

Option WithTransportProtocol(serviceinfo::Protocol tp);
Option WithSuite(std::shared_ptr<Suite> suite);
Option WithMiddleware(endpoint::Middleware mw, std::string name = "middleware");
Option WithInstanceMW(endpoint::Middleware mw, std::string name = "middleware");
Option WithDestService(std::string svr);
Option WithHostPorts(std::vector<std::string> hostports);
Option WithLongConnection(discovery::IdleConfig cfg);
Option WithRPCTimeout(convoy::Duration d);
Option WithConnectTimeout(convoy::Duration d);
Option WithTracer(std::shared_ptr<rpcinfo::Tracer> t, std::string name = "tracer");
Option WithMetaHandler(std::shared_ptr<remote::MetaHandler> h, std::string name = "MetaHandler");
Option WithConnPool(std::shared_ptr<remote::ConnPool> pool, std::string name = "ConnPool");
Option WithCloseCallbacks(CloseCallback cb, std::string name = "callback");
Option WithErrorHandler(ErrHandler h, std::string name = "handler");
Option WithACLRules(std::vector<acl::RejectFunc> rules);
Option WithTimeoutProvider(std::shared_ptr<rpcinfo::TimeoutProvider> p);

// The texts of an option log, one per entry, suites shown with their nested entries.
std::vector<std::string> DebugTexts(const DebugInfo& di);

}  // namespace brisk::client
