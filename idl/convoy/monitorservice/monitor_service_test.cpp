#include "idl/convoy/monitorservice/monitor_service.h"

#include <gtest/gtest.h>

#include "lib/rpc/pkg/remote/payload_data.h"

namespace monitor::monitorservice {
namespace {

class Impl final : public MonitorService {
 public:
  std::pair<std::shared_ptr<GetTransferContentResp>, convoy::Error> GetTransferContent(
      const convoy::Context&, std::shared_ptr<GetTransferContentReq> req) override {
    sawNull = req == nullptr;
    if (req && req->WorkerID == "fail") return {NewGetTransferContentResp(), convoy::Error::New("no work")};
    if (req && req->WorkerID == "none") return {nullptr, {}};
    auto r = NewGetTransferContentResp();
    r->SubTaskID = req ? req->SubTaskID + 1 : -1;
    return {r, {}};
  }
  std::pair<std::shared_ptr<ReportLaunchedInfoResp>, convoy::Error> ReportLaunchedInfo(
      const convoy::Context&, std::shared_ptr<ReportLaunchedInfoReq>) override {
    return {NewReportLaunchedInfoResp(), {}};
  }
  std::pair<std::shared_ptr<ReportTransferTaskInfoResp>, convoy::Error> ReportTransferTaskInfo(
      const convoy::Context&, std::shared_ptr<ReportTransferTaskInfoReq>) override {
    return {NewReportTransferTaskInfoResp(), {}};
  }
  bool sawNull = false;
};

TEST(MonitorServiceStubs, DescriptorAndHandlers) {
  const auto& svc = serviceInfo();
  EXPECT_EQ(svc, serviceInfo());
  EXPECT_EQ(svc->ServiceName, "MonitorService");
  EXPECT_EQ(svc->PackageName, "");
  EXPECT_EQ(svc->GetPackageName(), "monitor");
  EXPECT_EQ(svc->Methods.size(), 3u);
  auto impl = std::make_shared<Impl>();
  std::any handler = std::shared_ptr<MonitorService>(impl);
  auto m = svc->MethodInfo("GetTransferContent");
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->OneWay());

  auto call = [&](std::shared_ptr<GetTransferContentReq> req, convoy::Error& err) {
    std::any args = m->NewArgs(), result = m->NewResult();
    std::any_cast<std::shared_ptr<MonitorServiceGetTransferContentArgs>>(args)->Req = req;
    err = m->Handler()(convoy::Background(), handler, args, result);
    return std::any_cast<std::shared_ptr<MonitorServiceGetTransferContentResult>>(result);
  };
  convoy::Error err;
  auto req = NewGetTransferContentReq();
  req->SubTaskID = 41;
  EXPECT_EQ(call(req, err)->Success->SubTaskID, 42);
  EXPECT_FALSE(err);
  // An absent request reaches the implementation as absent.
  call(nullptr, err);
  EXPECT_TRUE(impl->sawNull);
  // An error drops the reply returned with it; no reply and no error leave no field 0.
  req->WorkerID = "fail";
  EXPECT_EQ(call(req, err)->Success, nullptr);
  EXPECT_EQ(err.Text(), "no work");
  req->WorkerID = "none";
  EXPECT_EQ(call(req, err)->Success, nullptr);
  EXPECT_FALSE(err);

  // The envelopes' generic records through the payload model.
  auto data = brisk::remote::Data::FromAny(m->NewArgs());
  data.Get<MonitorServiceGetTransferContentArgs>()->Req = req;
  auto first = brisk::remote::GetFirstArgument(data);
  EXPECT_EQ(std::any_cast<std::shared_ptr<GetTransferContentReq>>(first), req);
  auto res = brisk::remote::Data::FromAny(m->NewResult());
  EXPECT_FALSE(brisk::remote::SetSuccess(res, std::any(NewGetTransferContentResp())));
  EXPECT_NE(std::any_cast<std::shared_ptr<GetTransferContentResp>>(brisk::remote::GetResult(res)), nullptr);
  EXPECT_TRUE(brisk::remote::SetSuccess(res, std::any(42)));
}

}  // namespace
}  // namespace monitor::monitorservice
