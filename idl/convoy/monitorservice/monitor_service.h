// The executor-protocol service: the MonitorService interface the server's
// executor monitor implements, its descriptor (shared by the server and the
// executor's client), one handler per method that turns the framework's
// untyped call into a typed call, and the argument and result factories.
// Written by hand beside the generated messages until the generator makes
// service stubs.
//
//   const auto& svc = monitorservice::serviceInfo();
//   svc->MethodInfo("GetTransferContent")->Handler()(ctx, std::any(impl), args, result);
#pragma once

#include <memory>
#include <utility>

#include "convoy/monitor/monitor.h"
#include "lib/platform/context.h"
#include "lib/rpc/pkg/serviceinfo/service_info.h"
#include "lib/rpc/server/server.h"

namespace monitor {

class MonitorService {
 public:
  virtual ~MonitorService() = default;
  virtual std::pair<std::shared_ptr<GetTransferContentResp>, convoy::Error> GetTransferContent(
      const convoy::Context& ctx, std::shared_ptr<GetTransferContentReq> req) = 0;
  virtual std::pair<std::shared_ptr<ReportLaunchedInfoResp>, convoy::Error> ReportLaunchedInfo(
      const convoy::Context& ctx, std::shared_ptr<ReportLaunchedInfoReq> req) = 0;
  virtual std::pair<std::shared_ptr<ReportTransferTaskInfoResp>, convoy::Error> ReportTransferTaskInfo(
      const convoy::Context& ctx, std::shared_ptr<ReportTransferTaskInfoReq> req) = 0;
};

namespace monitorservice {

// The shared descriptor, built once at start-up.
const std::shared_ptr<const brisk::serviceinfo::ServiceInfo>& serviceInfo();
// A new descriptor with the same contents.
std::shared_ptr<brisk::serviceinfo::ServiceInfo> NewServiceInfo();

// A framework server with this service registered and `handler` serving
// it, not yet running: the caller starts it with Run.
//   auto svr = monitorservice::NewServer(impl, {server::WithServiceAddr(NetAddr("tcp", ":9932"))});
std::shared_ptr<brisk::server::Server> NewServer(std::shared_ptr<MonitorService> handler,
                                                 std::vector<brisk::server::Option> opts);

}  // namespace monitorservice
}  // namespace monitor
