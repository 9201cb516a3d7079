// The call information of one call (client) or one connection (server): the
// caller and callee endpoints, invocation, configuration and statistics,
// carried in the call's context.
//
//   auto ri = NewRPCInfo(FromBasicInfo(self), to, NewInvocation("Svc", "M"), cfg, NewRPCStats());
//   convoy::Context ctx = NewCtxWithRPCInfo(parent, ri);
//   ... GetRPCInfo(ctx)->Invocation()->SeqID() ...
//   PutRPCInfo(ri);   // nobody uses ri or its parts afterwards
#pragma once

#include <memory>

#include "lib/platform/context.h"
#include "lib/rpc/pkg/rpcinfo/endpoint_info.h"
#include "lib/rpc/pkg/rpcinfo/invocation.h"
#include "lib/rpc/pkg/rpcinfo/rpc_config.h"
#include "lib/rpc/pkg/rpcinfo/rpc_stats.h"

namespace brisk::rpcinfo {

class RPCInfo {
 public:
  virtual ~RPCInfo() = default;
  virtual std::shared_ptr<RPCConfig> Config() const = 0;
  virtual std::shared_ptr<EndpointInfo> From() const = 0;
  virtual std::shared_ptr<rpcinfo::Invocation> Invocation() const = 0;
  virtual std::shared_ptr<RPCStats> Stats() const = 0;
  virtual std::shared_ptr<EndpointInfo> To() const = 0;
};

// Any part may be null.
std::shared_ptr<RPCInfo> NewRPCInfo(std::shared_ptr<EndpointInfo> from, std::shared_ptr<EndpointInfo> to,
                                    std::shared_ptr<rpcinfo::Invocation> invocation,
                                    std::shared_ptr<RPCConfig> config, std::shared_ptr<RPCStats> stats);

// A child context carrying the record; the same context for a null record.
convoy::Context NewCtxWithRPCInfo(const convoy::Context& ctx, std::shared_ptr<RPCInfo> ri);
// The record the context carries, or null.
std::shared_ptr<RPCInfo> GetRPCInfo(const convoy::Context& ctx);

// Recycles the record and every reusable part of it.
void PutRPCInfo(const std::shared_ptr<RPCInfo>& ri);

}  // namespace brisk::rpcinfo
