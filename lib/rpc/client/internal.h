// The client's own middlewares and per-call construction, shared by its
// source files (not part of the client's interface).
#pragma once

#include <any>
#include <memory>
#include <string>
#include <tuple>

#include "lib/rpc/client/callopt/callopt.h"
#include "lib/rpc/client/options.h"
#include "lib/rpc/pkg/endpoint/endpoint.h"
#include "lib/rpc/pkg/event/event.h"
#include "lib/rpc/pkg/loadbalance/lbcache/lbcache.h"
#include "lib/rpc/pkg/rpcinfo/rpcinfo.h"
#include "lib/rpc/pkg/serviceinfo/service_info.h"

namespace brisk::client::internal {

endpoint::Middleware rpcTimeoutMW(const convoy::Context& mwCtx);
endpoint::Endpoint contextMW(endpoint::Endpoint next);
endpoint::MiddlewareBuilder newResolveMWBuilder(std::shared_ptr<loadbalance::lbcache::BalancerFactory> lbf);
endpoint::Middleware newIOErrorHandleMW(ErrHandler h);
// The summary of a discovered instance in queue events.
struct instInfo {
  std::string Address;  // "<network>://<address>"
  int Weight = 0;
};
// An empty any for no instances, else a std::vector<instInfo>.
std::any wrapInstances(const std::vector<std::shared_ptr<discovery::Instance>>& ins);
// Turns the balancer cache's changes into events named `name`: the change
// itself on the bus, its summary ("Added", "Updated", "Removed") on the queue.
loadbalance::lbcache::Hook discoveryEventHandler(std::string name, std::shared_ptr<event::Bus> bus,
                                                 std::shared_ptr<event::Queue> queue);
// Whether a failed try may go on with another instance.
bool retryable(const convoy::Error& err);

// The call information of one attempt, its context, and the call-options
// record (null when the context carries no call options).
std::tuple<convoy::Context, std::shared_ptr<rpcinfo::RPCInfo>, callopt::CallOptions*> initRPCInfo(
    const convoy::Context& ctx, const std::string& method, const Options& opt,
    const std::shared_ptr<const serviceinfo::ServiceInfo>& svcInfo, int retryTimes);

}  // namespace brisk::client::internal
