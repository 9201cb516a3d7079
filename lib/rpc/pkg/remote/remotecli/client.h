// The transport side of one client call: get a connection to the callee
// (from the pool or dialled), write the request and read the reply through
// the transport handler, then give the connection back to the pool or throw
// it away according to how the call ended.
//
//   auto c = NewClient(ctx, ri, pipeline, opt);        // gets the connection
//   if (auto e = (*c)->Send(ctx, ri, req)) ...;         // discarded on failure
//   auto e = (*c)->Recv(ctx, ri, reply);                // put back or discarded
//   (*c)->Recycle();
#pragma once

#include <memory>

#include "lib/rpc/pkg/remote/option.h"

namespace brisk::remote::remotecli {

// The callee endpoint tag by which a reply asks for its connection to be dropped.
inline constexpr const char* kConnResetTag = "crrst";

class ConnWrapper {
 public:
  explicit ConnWrapper(std::shared_ptr<ConnPool> pool) : connPool_(std::move(pool)) {}
  // The connection for the call (the raw one inside a pooled wrapper).
  convoy::Result<ConnPtr> GetConn(const convoy::Context& ctx, const std::shared_ptr<Dialer>& dialer,
                                  const std::shared_ptr<rpcinfo::RPCInfo>& ri);
  // Back to the pool, discarded or closed, by the call's error and the callee's wishes.
  void ReleaseConn(const convoy::Error& err, const std::shared_ptr<rpcinfo::RPCInfo>& ri);

 private:
  std::shared_ptr<ConnPool> connPool_;
  ConnPtr conn_;
};

class Client {
 public:
  virtual ~Client() = default;
  virtual convoy::Error Recv(const convoy::Context& ctx, const std::shared_ptr<rpcinfo::RPCInfo>& ri,
                             const MessagePtr& reply) = 0;
  virtual void Recycle() = 0;
  // Throws the connection away when the call stops before sending (the
  // connection is then in no known state); nothing once it was released.
  virtual void Discard() = 0;
  virtual convoy::Error Send(const convoy::Context& ctx, const std::shared_ptr<rpcinfo::RPCInfo>& ri,
                             const MessagePtr& req) = 0;
};

convoy::Result<std::shared_ptr<Client>> NewClient(const convoy::Context& ctx, const std::shared_ptr<rpcinfo::RPCInfo>& ri,
                                                  std::shared_ptr<TransHandler> handler, const ClientOption& opt);

}  // namespace brisk::remote::remotecli
