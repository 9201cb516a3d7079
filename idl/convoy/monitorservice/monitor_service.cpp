#include "idl/convoy/monitorservice/monitor_service.h"

#include <stdexcept>

#include "lib/rpc/pkg/remote/payload_data.h"

namespace monitor::monitorservice {

namespace {

// A value of the wrong type is a fault: the framework makes every envelope
// with this descriptor's factories, so it cannot happen through it.
template <typename T>
std::shared_ptr<T> expect(const std::any& v, const char* what) {
  const auto* p = std::any_cast<std::shared_ptr<T>>(&v);
  if (p == nullptr || !*p) throw std::runtime_error(std::string(what) + ": type mismatch");
  return *p;
}

std::shared_ptr<MonitorService> handlerOf(const std::any& h) {
  return expect<MonitorService>(h, "handler");
}

convoy::Error getTransferContentHandler(const convoy::Context& ctx, std::any handler, std::any args, std::any result) {
  auto a = expect<MonitorServiceGetTransferContentArgs>(args, "argument envelope");
  auto r = expect<MonitorServiceGetTransferContentResult>(result, "result envelope");
  auto [reply, err] = handlerOf(handler)->GetTransferContent(ctx, a->Req);
  if (err) return err;
  r->Success = std::move(reply);
  return {};
}

convoy::Error reportTransferTaskInfoHandler(const convoy::Context& ctx, std::any handler, std::any args,
                                            std::any result) {
  auto a = expect<MonitorServiceReportTransferTaskInfoArgs>(args, "argument envelope");
  auto r = expect<MonitorServiceReportTransferTaskInfoResult>(result, "result envelope");
  auto [reply, err] = handlerOf(handler)->ReportTransferTaskInfo(ctx, a->Req);
  if (err) return err;
  r->Success = std::move(reply);
  return {};
}

convoy::Error reportLaunchedInfoHandler(const convoy::Context& ctx, std::any handler, std::any args, std::any result) {
  auto a = expect<MonitorServiceReportLaunchedInfoArgs>(args, "argument envelope");
  auto r = expect<MonitorServiceReportLaunchedInfoResult>(result, "result envelope");
  auto [reply, err] = handlerOf(handler)->ReportLaunchedInfo(ctx, a->Req);
  if (err) return err;
  r->Success = std::move(reply);
  return {};
}

template <typename T>
std::any factory() {
  return std::any(std::shared_ptr<T>(std::make_shared<T>()));
}

}  // namespace

std::shared_ptr<brisk::serviceinfo::ServiceInfo> NewServiceInfo() {
  namespace si = brisk::serviceinfo;
  brisk::remote::RegisterDataType<MonitorServiceGetTransferContentArgs>();
  brisk::remote::RegisterDataType<MonitorServiceGetTransferContentResult>();
  brisk::remote::RegisterDataType<MonitorServiceReportTransferTaskInfoArgs>();
  brisk::remote::RegisterDataType<MonitorServiceReportTransferTaskInfoResult>();
  brisk::remote::RegisterDataType<MonitorServiceReportLaunchedInfoArgs>();
  brisk::remote::RegisterDataType<MonitorServiceReportLaunchedInfoResult>();
  auto s = std::make_shared<si::ServiceInfo>();
  s->ServiceName = "MonitorService";
  s->HandlerType = std::any(std::shared_ptr<MonitorService>());
  s->Methods["GetTransferContent"] =
      si::NewMethodInfo(getTransferContentHandler, factory<MonitorServiceGetTransferContentArgs>,
                        factory<MonitorServiceGetTransferContentResult>, false);
  s->Methods["ReportTransferTaskInfo"] =
      si::NewMethodInfo(reportTransferTaskInfoHandler, factory<MonitorServiceReportTransferTaskInfoArgs>,
                        factory<MonitorServiceReportTransferTaskInfoResult>, false);
  s->Methods["ReportLaunchedInfo"] =
      si::NewMethodInfo(reportLaunchedInfoHandler, factory<MonitorServiceReportLaunchedInfoArgs>,
                        factory<MonitorServiceReportLaunchedInfoResult>, false);
  s->PayloadCodec = si::PayloadCodec::Thrift;
  s->BriskGenVersion = "v1.12.2";
  s->Extra["PackageName"] = std::string("monitor");
  return s;
}

std::shared_ptr<brisk::server::Server> NewServer(std::shared_ptr<MonitorService> handler,
                                                 std::vector<brisk::server::Option> opts) {
  std::vector<brisk::server::Option> copied(opts.begin(), opts.end());
  auto svr = brisk::server::NewServer(copied);
  if (auto err = svr->RegisterService(serviceInfo(), std::any(std::move(handler))))
    throw std::runtime_error(err.Text());
  return svr;
}

const std::shared_ptr<const brisk::serviceinfo::ServiceInfo>& serviceInfo() {
  static const std::shared_ptr<const brisk::serviceinfo::ServiceInfo> svc = NewServiceInfo();
  return svc;
}

}  // namespace monitor::monitorservice
