// One listening port for two kinds of peers: at a connection's first read
// each detectable handler is asked, in order, whether the connection speaks
// its protocol (by a peek that consumes nothing); the first that does, or
// else the default handler, serves the connection from then on.
#pragma once

#include <memory>
#include <vector>

#include "lib/rpc/pkg/remote/trans/default_handlers.h"

namespace brisk::remote::trans::detection {

// A server handler that can tell whether a connection speaks its protocol.
class DetectableServerTransHandler : public virtual ServerTransHandler {
 public:
  // No error when it does; it leaves the connection's bytes unread.
  virtual convoy::Error ProtocolMatch(const convoy::Context& ctx, const ConnPtr& conn) = 0;
};

std::shared_ptr<ServerTransHandlerFactory> NewSvrTransHandlerFactory(
    std::shared_ptr<ServerTransHandlerFactory> defaultFactory,
    std::vector<std::shared_ptr<ServerTransHandlerFactory>> detectable = {});

}  // namespace brisk::remote::trans::detection
