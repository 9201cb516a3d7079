// Opening a stream: the streaming meta handlers' connect hooks run on the
// context, a connection to the callee is taken as for a call, and the
// transport handler starts a stream on it. Only a handler that can stream
// (StreamingTransHandler, which the HTTP/2 transport provides) opens one.
#pragma once

#include <memory>

#include "lib/rpc/pkg/remote/option.h"
#include "lib/rpc/pkg/streaming/streaming.h"

namespace brisk::remote::remotecli {

// "transport does not support streaming": the handler cannot start streams.
extern const convoy::Error ErrStreamingUnsupported;

class StreamingTransHandler {
 public:
  virtual ~StreamingTransHandler() = default;
  // Starts a stream on `conn`, which the stream owns from then on.
  virtual convoy::Result<std::shared_ptr<streaming::Stream>> NewStream(
      const convoy::Context& ctx, const std::shared_ptr<const serviceinfo::ServiceInfo>& svcInfo,
      const ConnPtr& conn) = 0;
};

convoy::Result<std::shared_ptr<streaming::Stream>> NewStream(const convoy::Context& ctx,
                                                             const std::shared_ptr<rpcinfo::RPCInfo>& ri,
                                                             const std::shared_ptr<TransHandler>& handler,
                                                             const ClientOption& opt);

}  // namespace brisk::remote::remotecli
