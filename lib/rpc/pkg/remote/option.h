// The option records from which the client and server assembly builds its
// transport, and the bound-handler registration on them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/platform/clock.h"
#include "lib/rpc/pkg/remote/trans_handler.h"
#include "lib/rpc/pkg/rpcinfo/tracer.h"
#include "lib/rpc/pkg/utils/netaddr.h"

namespace brisk::remote {

// A profiler that labels the work of a request with tags.
class Profiler {
 public:
  virtual ~Profiler() = default;
  // Readies the context of a request for tags.
  virtual convoy::Context Prepare(const convoy::Context& ctx) { return ctx; }
  virtual convoy::Context Tag(const convoy::Context& ctx, const std::vector<std::string>& tags) = 0;
  // Removes the request's tags.
  virtual void Untag(const convoy::Context&) {}
};

using TagsFunc = std::function<std::pair<convoy::Context, std::vector<std::string>>(const convoy::Context&, Message&)>;

struct Option {
  std::vector<std::shared_ptr<OutboundHandler>> Outbounds;
  std::vector<std::shared_ptr<InboundHandler>> Inbounds;
  std::vector<std::shared_ptr<StreamingMetaHandler>> StreamingMetaHandlers;

  // Adds the handler at the end (front) of the list or lists it belongs to;
  // a handler of neither kind, or none, is a programming fault.
  void AppendBoundHandler(const std::shared_ptr<BoundHandler>& h);
  void PrependBoundHandler(const std::shared_ptr<BoundHandler>& h);
};

struct ServerOption {
  std::shared_ptr<const serviceinfo::ServiceInfo> SvcInfo;
  std::shared_ptr<remote::TransServerFactory> TransServerFactory;
  std::shared_ptr<ServerTransHandlerFactory> SvrHandlerFactory;
  std::shared_ptr<remote::Codec> Codec;
  remote::PayloadCodec* PayloadCodec = nullptr;
  std::shared_ptr<tidewheel::ListenSocket> Listener;
  std::optional<utils::NetAddr> Address;
  bool ReusePort = false;
  convoy::Duration ExitWaitTime{};
  convoy::Duration AcceptFailedDelayTime{};
  convoy::Duration MaxConnectionIdleTime{};
  convoy::Duration ReadWriteTimeout{};
  std::function<std::shared_ptr<rpcinfo::RPCInfo>(std::shared_ptr<rpcinfo::RPCInfo>, const std::optional<utils::NetAddr>&)>
      InitOrResetRPCInfoFunc;
  std::shared_ptr<rpcinfo::TraceController> TracerCtl;
  std::shared_ptr<remote::Profiler> Profiler;
  TagsFunc ProfilerTransInfoTagging;
  TagsFunc ProfilerMessageTagging;
  // The gRPC transport's settings and unknown-service handler (its own Part).
  std::any GRPCCfg;
  std::any GRPCUnknownServiceHandler;
  remote::Option Option;
};

struct ClientOption {
  std::shared_ptr<const serviceinfo::ServiceInfo> SvcInfo;
  std::shared_ptr<ClientTransHandlerFactory> CliHandlerFactory;
  std::shared_ptr<remote::Codec> Codec;
  remote::PayloadCodec* PayloadCodec = nullptr;
  std::shared_ptr<remote::ConnPool> ConnPool;
  std::shared_ptr<remote::Dialer> Dialer;
  remote::Option Option;
  bool EnableConnPoolReporter = false;
};

}  // namespace brisk::remote
