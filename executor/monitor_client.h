// The executor's client of the server's MonitorService: the three calls of
// the executor protocol over one Brisk client.
//
//   auto cli = executor::NewMonitorClient("anything", {brisk::client::WithRPCTimeout(60s)});
//   auto resp = (*cli)->GetTransferContent(Background(), req, {brisk::client::callopt::WithHostPort(server)});
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "convoy/monitor/monitor.h"
#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/rpc/client/callopt/callopt.h"
#include "lib/rpc/client/client.h"
#include "lib/rpc/client/options.h"

namespace convoy::executor {

using CallOptions = std::vector<brisk::client::callopt::Option>;

class MonitorClient {
 public:
  virtual ~MonitorClient() = default;
  // Each returns the reply, or the call's error; a call that brings neither
  // fails with "<method> returned no reply".
  virtual Result<std::shared_ptr<monitor::GetTransferContentResp>> GetTransferContent(
      const Context& ctx, std::shared_ptr<monitor::GetTransferContentReq> req, CallOptions opts) = 0;
  virtual Result<std::shared_ptr<monitor::ReportLaunchedInfoResp>> ReportLaunchedInfo(
      const Context& ctx, std::shared_ptr<monitor::ReportLaunchedInfoReq> req, CallOptions opts) = 0;
  virtual Result<std::shared_ptr<monitor::ReportTransferTaskInfoResp>> ReportTransferTaskInfo(
      const Context& ctx, std::shared_ptr<monitor::ReportTransferTaskInfoReq> req, CallOptions opts) = 0;
};

// A client of the MonitorService descriptor with WithDestService(destService)
// ahead of `opts`, or the RPC layer's error.
Result<std::shared_ptr<MonitorClient>> NewMonitorClient(const std::string& destService,
                                                        std::vector<brisk::client::Option> opts);

}  // namespace convoy::executor
