#include "lib/rpc/ext/client/client.h"

namespace brisk::ext::client {

namespace bc = brisk::client;

convoy::Result<std::shared_ptr<Client>> NewClient(std::shared_ptr<const serviceinfo::ServiceInfo> svcInfo,
                                                  const std::vector<Option>& opts) {
  return bc::NewClient(std::move(svcInfo), opts);
}
convoy::Context NewCtxWithCallOptions(const convoy::Context& ctx, std::vector<bc::callopt::Option> opts) {
  return bc::NewCtxWithCallOptions(ctx, std::move(opts));
}
std::string CallOptionInfoFromCtx(const convoy::Context& ctx) { return bc::CallOptionInfoFromCtx(ctx); }

Option WithTransportProtocol(serviceinfo::Protocol tp) { return bc::WithTransportProtocol(tp); }
Option WithSuite(std::shared_ptr<bc::Suite> suite) { return bc::WithSuite(std::move(suite)); }
Option WithMiddleware(endpoint::Middleware mw, std::string name) { return bc::WithMiddleware(std::move(mw), std::move(name)); }
Option WithDestService(std::string svr) { return bc::WithDestService(std::move(svr)); }
Option WithHostPorts(std::vector<std::string> hostports) { return bc::WithHostPorts(std::move(hostports)); }
Option WithLongConnection(discovery::IdleConfig cfg) { return bc::WithLongConnection(cfg); }
Option WithRPCTimeout(convoy::Duration d) { return bc::WithRPCTimeout(d); }
Option WithConnectTimeout(convoy::Duration d) { return bc::WithConnectTimeout(d); }
Option WithTracer(std::shared_ptr<rpcinfo::Tracer> t, std::string name) { return bc::WithTracer(std::move(t), std::move(name)); }

namespace callopt {
bc::callopt::Option WithHostPort(std::string hostport) { return bc::callopt::WithHostPort(std::move(hostport)); }
bc::callopt::Option WithRPCTimeout(convoy::Duration d) { return bc::callopt::WithRPCTimeout(d); }
bc::callopt::Option WithConnectTimeout(convoy::Duration d) { return bc::callopt::WithConnectTimeout(d); }
}  // namespace callopt

}  // namespace brisk::ext::client
