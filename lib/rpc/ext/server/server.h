// The extension module's server entry points: each forwards unchanged to
// the Brisk server function of the same name.
#pragma once

#include "lib/rpc/server/options.h"
#include "lib/rpc/server/server.h"

namespace brisk::ext::server {

using brisk::server::Option;
using brisk::server::Server;

std::shared_ptr<Server> NewServer(const std::vector<Option>& opts);
Option WithSuite(std::shared_ptr<brisk::server::Suite> suite);
Option WithMiddleware(endpoint::Middleware mw, std::string name = "middleware");
Option WithExitWaitTime(convoy::Duration d);
Option WithTracer(std::shared_ptr<rpcinfo::Tracer> t, std::string name = "tracer");
Option WithServiceAddr(utils::NetAddr addr);

}  // namespace brisk::ext::server
