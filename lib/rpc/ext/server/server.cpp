#include "lib/rpc/ext/server/server.h"

namespace brisk::ext::server {

namespace bs = brisk::server;

std::shared_ptr<Server> NewServer(const std::vector<Option>& opts) { return bs::NewServer(opts); }
Option WithSuite(std::shared_ptr<bs::Suite> suite) { return bs::WithSuite(std::move(suite)); }
Option WithMiddleware(endpoint::Middleware mw, std::string name) { return bs::WithMiddleware(std::move(mw), std::move(name)); }
Option WithExitWaitTime(convoy::Duration d) { return bs::WithExitWaitTime(d); }
Option WithTracer(std::shared_ptr<rpcinfo::Tracer> t, std::string name) { return bs::WithTracer(std::move(t), std::move(name)); }
Option WithServiceAddr(utils::NetAddr addr) { return bs::WithServiceAddr(std::move(addr)); }

}  // namespace brisk::ext::server
