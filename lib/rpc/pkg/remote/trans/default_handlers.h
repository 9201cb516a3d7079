// The default transport handlers every RPC client and server uses: the
// client writes one request and reads one response under the call's read
// time-out; the server serves exactly one request per readable event (read,
// look up, invoke, write the reply or an exception reply), with tracers,
// profiler tags and statistics around it. Everything that depends on the
// connection type goes through an Extension.
#pragma once

#include <functional>
#include <memory>

#include "lib/rpc/pkg/remote/option.h"
#include "lib/rpc/pkg/remote/trans_handler.h"
#include "lib/rpc/pkg/remote/trans_pipeline.h"
#include "lib/tidewheel/listener.h"

namespace brisk::remote::trans {

// What the handlers need of a kind of connection.
class Extension {
 public:
  virtual ~Extension() = default;
  virtual bool IsRemoteClosedErr(const convoy::Error& err) const = 0;
  virtual bool IsTimeoutErr(const convoy::Error& err) const = 0;
  virtual ByteBuffer* NewReadByteBuffer(const convoy::Context& ctx, const ConnPtr& conn, Message* msg) = 0;
  virtual ByteBuffer* NewWriteByteBuffer(const convoy::Context& ctx, const ConnPtr& conn, Message* msg) = 0;
  virtual convoy::Error ReleaseBuffer(ByteBuffer* b, const convoy::Error& err) = 0;
  virtual void SetReadTimeout(const convoy::Context& ctx, const ConnPtr& conn, const rpcinfo::RPCConfig& cfg,
                              RPCRole role) = 0;
};

// A server handler factory that tells whether it multiplexes calls on a connection.
class MuxEnabledFlag {
 public:
  virtual ~MuxEnabledFlag() = default;
  virtual bool MuxEnabled() const = 0;
};

// The client's read time-out: the RPC time-out plus 5 ms, or 0 (none).
convoy::Duration GetReadTimeout(const rpcinfo::RPCConfig& cfg);
// The invocation's method in the service, or the type-1 "unknown method %s".
convoy::Result<std::shared_ptr<const serviceinfo::MethodInfo>> GetMethodInfo(const rpcinfo::RPCInfo& ri,
                                                                            const serviceinfo::ServiceInfo& svc);

// Socket options of server listeners: with ReusePort, SO_REUSEADDR and then
// SO_REUSEPORT on each new listening socket before it is bound.
struct ListenConfig {
  std::function<convoy::Error(int fd)> Control;
  convoy::Result<std::unique_ptr<tidewheel::NetListener>> Listen(const std::string& network,
                                                                 const std::string& address) const;
};
ListenConfig NewListenConfig(const ServerOption& opt);

convoy::Result<std::shared_ptr<ClientTransHandler>> NewDefaultCliTransHandler(const ClientOption& opt,
                                                                              std::shared_ptr<Extension> ext);
// Fills in an empty trace controller when the option has none.
convoy::Result<std::shared_ptr<ServerTransHandler>> NewDefaultSvrTransHandler(ServerOption& opt,
                                                                             std::shared_ptr<Extension> ext);

}  // namespace brisk::remote::trans
