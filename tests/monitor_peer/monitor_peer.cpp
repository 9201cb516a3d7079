// A MonitorService peer for tests, built on the MonitorService server stub
// and a Brisk client made the executor's way.
//
//   monitor_peer serve --port N [--objects K]
//     serves on 127.0.0.1:N: GetTransferContent answers the next sub-task
//     with K objects obj-0, obj-1, ...; worker "fail" gets an error, "sleep"
//     an answer 3 s late; reports answer Code 0. Exits 0 on SIGTERM after a
//     graceful stop, non-zero when it cannot listen.
//   monitor_peer call --addr H:P --method M [--framed] [--timeout D] [--worker W]
//     makes one call (destination "anything", 60 s RPC and connect timeouts,
//     the address as a per-call host; --timeout sets the call's RPC timeout)
//     and prints the reply's JSON form (exit 0), or the error text on stderr
//     (exit 1). A method the service lacks is sent with GetTransferContent's
//     envelopes under its own name.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "idl/convoy/monitorservice/monitor_service.h"
#include "lib/platform/duration.h"
#include "lib/platform/signals.h"
#include "lib/rpc/client/client.h"
#include "lib/rpc/server/server.h"

namespace {

using namespace std::chrono_literals;

class Scripted final : public monitor::MonitorService {
 public:
  explicit Scripted(int objects) : objects_(objects) {}
  std::pair<std::shared_ptr<monitor::GetTransferContentResp>, convoy::Error> GetTransferContent(
      const convoy::Context&, std::shared_ptr<monitor::GetTransferContentReq> req) override {
    std::string worker = req ? req->WorkerID : std::string();
    if (worker == "fail") return {nullptr, convoy::Error::New("scripted failure")};
    if (worker == "sleep") std::this_thread::sleep_for(3s);
    auto r = monitor::NewGetTransferContentResp();
    r->Source = monitor::NewBucketInfo();
    r->Target = monitor::NewBucketInfo();
    r->SubTaskID = (req ? req->SubTaskID : 0) + 1;
    for (int i = 0; i < objects_; ++i) {
      auto o = monitor::NewObjectInfo();
      o->ObjectName = "obj-" + std::to_string(i);
      r->ObjectList.push_back(o);
    }
    return {r, {}};
  }
  std::pair<std::shared_ptr<monitor::ReportLaunchedInfoResp>, convoy::Error> ReportLaunchedInfo(
      const convoy::Context&, std::shared_ptr<monitor::ReportLaunchedInfoReq>) override {
    return {monitor::NewReportLaunchedInfoResp(), {}};
  }
  std::pair<std::shared_ptr<monitor::ReportTransferTaskInfoResp>, convoy::Error> ReportTransferTaskInfo(
      const convoy::Context&, std::shared_ptr<monitor::ReportTransferTaskInfoReq>) override {
    auto r = monitor::NewReportTransferTaskInfoResp();
    r->Code = 0;
    return {r, {}};
  }

 private:
  int objects_;
};

std::string arg(int argc, char** argv, const char* name, const std::string& def = "") {
  for (int i = 2; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return def;
}
bool flag(int argc, char** argv, const char* name) {
  for (int i = 2; i < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return true;
  return false;
}

int serve(int argc, char** argv) {
  int port = std::atoi(arg(argc, argv, "--port", "0").c_str());
  int objects = std::atoi(arg(argc, argv, "--objects", "0").c_str());
  auto impl = std::make_shared<Scripted>(objects);
  auto svr = monitor::monitorservice::NewServer(
      impl, {brisk::server::WithServiceAddr(brisk::utils::NewNetAddr("tcp", "127.0.0.1:" + std::to_string(port)))});
  if (auto err = svr->Run()) {
    std::cerr << err.Text() << "\n";
    return 2;
  }
  return 0;
}

template <typename Args, typename Result>
int callOne(const std::shared_ptr<brisk::client::Client>& cli, const convoy::Context& ctx, const std::string& method,
            std::shared_ptr<Args> args) {
  auto result = std::make_shared<Result>();
  if (auto err = cli->Call(ctx, method, std::any(args), std::any(result))) {
    std::cerr << err.Text() << "\n";
    return 1;
  }
  std::cout << result->MarshalJSON() << std::endl;
  return 0;
}

int call(int argc, char** argv) {
  std::string addr = arg(argc, argv, "--addr");
  std::string method = arg(argc, argv, "--method");
  bool framed = flag(argc, argv, "--framed");
  std::vector<brisk::client::callopt::Option> callOpts = {brisk::client::callopt::WithHostPort(addr)};
  if (std::string t = arg(argc, argv, "--timeout"); !t.empty()) {
    auto timeout = convoy::ParseDuration(t);
    if (!timeout) {
      std::cerr << timeout.error().Text() << "\n";
      return 1;
    }
    callOpts.push_back(brisk::client::callopt::WithRPCTimeout(*timeout));
  }
  std::string worker = arg(argc, argv, "--worker", "w1");
  std::shared_ptr<const brisk::serviceinfo::ServiceInfo> svc = monitor::monitorservice::serviceInfo();
  if (!svc->MethodInfo(method)) {
    auto own = monitor::monitorservice::NewServiceInfo();
    own->Methods[method] = own->Methods["GetTransferContent"];
    svc = own;
  }
  std::vector<brisk::client::Option> opts = {brisk::client::WithDestService("anything"),
                                             brisk::client::WithRPCTimeout(60s),
                                             brisk::client::WithConnectTimeout(60s)};
  if (framed) opts.push_back(brisk::client::WithTransportProtocol(brisk::serviceinfo::Protocol::Framed));
  auto cli = brisk::client::NewClient(svc, opts);
  if (!cli) {
    std::cerr << cli.error().Text() << "\n";
    return 1;
  }
  auto ctx = brisk::client::NewCtxWithCallOptions(convoy::Background(), callOpts);
  if (method == "ReportTransferTaskInfo") {
    auto a = monitor::NewMonitorServiceReportTransferTaskInfoArgs();
    a->Req = monitor::NewReportTransferTaskInfoReq();
    a->Req->WorkerID = worker;
    return callOne<monitor::MonitorServiceReportTransferTaskInfoArgs,
                   monitor::MonitorServiceReportTransferTaskInfoResult>(*cli, ctx, method, a);
  }
  if (method == "ReportLaunchedInfo") {
    auto a = monitor::NewMonitorServiceReportLaunchedInfoArgs();
    a->Req = monitor::NewReportLaunchedInfoReq();
    a->Req->WorkerID = worker;
    return callOne<monitor::MonitorServiceReportLaunchedInfoArgs, monitor::MonitorServiceReportLaunchedInfoResult>(
        *cli, ctx, method, a);
  }
  auto a = monitor::NewMonitorServiceGetTransferContentArgs();
  a->Req = monitor::NewGetTransferContentReq();
  a->Req->WorkerID = worker;
  return callOne<monitor::MonitorServiceGetTransferContentArgs, monitor::MonitorServiceGetTransferContentResult>(
      *cli, ctx, method, a);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto e = convoy::StartSignalHub()) {
    std::cerr << e.Text() << "\n";
    return 2;
  }
  if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) return serve(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "call") == 0) {
    return call(argc, argv);
  }
  std::cerr << "usage: monitor_peer serve --port N [--objects K] | call --addr H:P --method M [--framed] "
               "[--timeout D] [--worker W]\n";
  return 2;
}
