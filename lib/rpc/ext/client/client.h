// The extension module's client entry points: each forwards unchanged to
// the Brisk client function of the same name.
#pragma once

#include "lib/rpc/client/callopt/callopt.h"
#include "lib/rpc/client/client.h"
#include "lib/rpc/client/options.h"

namespace brisk::ext::client {

using brisk::client::Client;
using brisk::client::Option;

convoy::Result<std::shared_ptr<Client>> NewClient(std::shared_ptr<const serviceinfo::ServiceInfo> svcInfo,
                                                  const std::vector<Option>& opts);
convoy::Context NewCtxWithCallOptions(const convoy::Context& ctx, std::vector<brisk::client::callopt::Option> opts);
std::string CallOptionInfoFromCtx(const convoy::Context& ctx);

Option WithTransportProtocol(serviceinfo::Protocol tp);
Option WithSuite(std::shared_ptr<brisk::client::Suite> suite);
Option WithMiddleware(endpoint::Middleware mw, std::string name = "middleware");
Option WithDestService(std::string svr);
Option WithHostPorts(std::vector<std::string> hostports);
Option WithLongConnection(discovery::IdleConfig cfg);
Option WithRPCTimeout(convoy::Duration d);
Option WithConnectTimeout(convoy::Duration d);
Option WithTracer(std::shared_ptr<rpcinfo::Tracer> t, std::string name = "tracer");

namespace callopt {
brisk::client::callopt::Option WithHostPort(std::string hostport);
brisk::client::callopt::Option WithRPCTimeout(convoy::Duration d);
brisk::client::callopt::Option WithConnectTimeout(convoy::Duration d);
}  // namespace callopt

}  // namespace brisk::ext::client
