#include "executor/monitor_client.h"

#include <any>

#include "idl/convoy/monitorservice/monitor_service.h"
#include "lib/platform/format.h"

namespace convoy::executor {
namespace {

class kClient final : public MonitorClient {
 public:
  explicit kClient(std::shared_ptr<brisk::client::Client> c) : c_(std::move(c)) {}

  Result<std::shared_ptr<monitor::GetTransferContentResp>> GetTransferContent(
      const Context& ctx, std::shared_ptr<monitor::GetTransferContentReq> req, CallOptions opts) override {
    auto args = monitor::NewMonitorServiceGetTransferContentArgs();
    args->Req = std::move(req);
    return call<monitor::MonitorServiceGetTransferContentResult>(ctx, "GetTransferContent", args, std::move(opts));
  }
  Result<std::shared_ptr<monitor::ReportLaunchedInfoResp>> ReportLaunchedInfo(
      const Context& ctx, std::shared_ptr<monitor::ReportLaunchedInfoReq> req, CallOptions opts) override {
    auto args = monitor::NewMonitorServiceReportLaunchedInfoArgs();
    args->Req = std::move(req);
    return call<monitor::MonitorServiceReportLaunchedInfoResult>(ctx, "ReportLaunchedInfo", args, std::move(opts));
  }
  Result<std::shared_ptr<monitor::ReportTransferTaskInfoResp>> ReportTransferTaskInfo(
      const Context& ctx, std::shared_ptr<monitor::ReportTransferTaskInfoReq> req, CallOptions opts) override {
    auto args = monitor::NewMonitorServiceReportTransferTaskInfoArgs();
    args->Req = std::move(req);
    return call<monitor::MonitorServiceReportTransferTaskInfoResult>(ctx, "ReportTransferTaskInfo", args,
                                                                      std::move(opts));
  }

 private:
  template <typename ResultRec, typename Args>
  Result<decltype(std::declval<ResultRec>().Success)> call(const Context& ctx, const std::string& method,
                                                           std::shared_ptr<Args> args, CallOptions opts) {
    auto result = std::make_shared<ResultRec>();
    Context callCtx = brisk::client::NewCtxWithCallOptions(ctx, std::move(opts));
    if (Error err = c_->Call(callCtx, method, std::any(args), std::any(result))) return Unexpected(err);
    if (!result->Success) return Unexpected(Errorf("%s returned no reply", method));
    return result->Success;
  }

  std::shared_ptr<brisk::client::Client> c_;
};

}  // namespace

Result<std::shared_ptr<MonitorClient>> NewMonitorClient(const std::string& destService,
                                                        std::vector<brisk::client::Option> opts) {
  opts.insert(opts.begin(), brisk::client::WithDestService(destService));
  auto c = brisk::client::NewClient(monitor::monitorservice::serviceInfo(), std::move(opts));
  if (!c) return Unexpected(c.error());
  if (!*c) return Unexpected(Error::New("new client returned none"));
  return std::shared_ptr<MonitorClient>(std::make_shared<kClient>(*c));
}

}  // namespace convoy::executor
