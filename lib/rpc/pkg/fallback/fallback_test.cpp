#include "lib/rpc/pkg/fallback/fallback.h"

#include <gtest/gtest.h>

#include "idl/convoy/monitorservice/monitor_service.h"
#include "lib/rpc/pkg/rpcerrors/biz_status.h"
#include "lib/rpc/pkg/rpclog/logger.h"

namespace brisk::fallback {
namespace {

// Captures the framework's log lines for one test.
class Lines {
 public:
  Lines() {
    rpclog::GetLogger()->SetOutput([this](std::string_view l) {
      std::lock_guard lk(mu_);
      text_ += std::string(l);
    });
  }
  ~Lines() { rpclog::GetLogger()->SetOutput(nullptr); }
  std::string text() {
    std::lock_guard lk(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

std::shared_ptr<rpcinfo::RPCInfo> callInfo(std::shared_ptr<rpcerrors::BizStatusErrorIface> biz = nullptr) {
  auto inv = rpcinfo::NewInvocation("MonitorService", "GetTransferContent", {});
  if (biz) inv->SetBizStatusErr(biz);
  return rpcinfo::NewRPCInfo(nullptr, rpcinfo::NewEndpointInfo("anything", "GetTransferContent", std::nullopt, {}),
                             inv, nullptr, nullptr);
}

struct Records {
  // The service descriptor makes the envelopes known to the payload registry.
  Records() { (void)monitor::monitorservice::serviceInfo(); }
  std::shared_ptr<monitor::MonitorServiceGetTransferContentArgs> args =
      monitor::NewMonitorServiceGetTransferContentArgs();
  std::shared_ptr<monitor::MonitorServiceGetTransferContentResult> result =
      monitor::NewMonitorServiceGetTransferContentResult();
};

// Fills the result from the request and returns no error.
convoy::Error fill(const convoy::Context&, utils::BriskArgs& args, utils::BriskResult& result, const convoy::Error&) {
  auto req = std::any_cast<std::shared_ptr<monitor::GetTransferContentReq>>(args.GetFirstArgument());
  auto r = monitor::NewGetTransferContentResp();
  r->SubTaskID = req ? req->SubTaskID + 100 : -1;
  result.SetSuccess(std::any(r));
  return {};
}

TEST(Fallback, FilledResultReplacesAFailure) {
  Records rec;
  rec.args->Req = monitor::NewGetTransferContentReq();
  rec.args->Req->SubTaskID = 1;
  auto p = NewFallbackPolicy(&fill);
  p->EnableReportAsFallback();
  auto [err, report] = p->DoIfNeeded({}, callInfo(), std::any(rec.args), std::any(rec.result),
                                     convoy::Error::New("down"));
  EXPECT_FALSE(err);
  EXPECT_TRUE(report);
  ASSERT_NE(rec.result->Success, nullptr);
  EXPECT_EQ(rec.result->Success->SubTaskID, 101);
}

TEST(Fallback, BusinessStatusReachesTheFunctionButIsNeverReported) {
  Records rec;
  auto biz = rpcerrors::NewBizStatusError(7, "quota exhausted");
  convoy::Error seen;
  auto p = NewFallbackPolicy([&](const convoy::Context&, utils::BriskArgs&, utils::BriskResult&,
                                 const convoy::Error& e) {
    seen = e;
    return convoy::Error::New("replaced");
  });
  p->EnableReportAsFallback();
  auto [err, report] = p->DoIfNeeded({}, callInfo(biz), std::any(rec.args), std::any(rec.result), {});
  EXPECT_NE(seen.Text().find("quota exhausted"), std::string::npos) << seen.Text();
  EXPECT_EQ(err.Text(), "replaced");
  EXPECT_FALSE(report);
}

TEST(Fallback, NothingFilledAndNoErrorGivesTheOriginalBack) {
  Lines lines;
  Records rec;
  auto p = NewFallbackPolicy([](const convoy::Context&, utils::BriskArgs&, utils::BriskResult&, const convoy::Error&) {
    return convoy::Error();
  });
  convoy::Error down = convoy::Error::New("down");
  auto [err, report] = p->DoIfNeeded({}, callInfo(), std::any(rec.args), std::any(rec.result), down);
  EXPECT_EQ(err, down);
  EXPECT_FALSE(report);
  EXPECT_NE(lines.text().find("BRISK: both fallback resp and error are nil, return original err=down, "
                              "to_service=anything to_method=GetTransferContent"),
            std::string::npos)
      << lines.text();
  // A call that succeeded with a business status gets that status back.
  auto [bizErr, _] =
      p->DoIfNeeded({}, callInfo(rpcerrors::NewBizStatusError(7, "quota exhausted")), std::any(rec.args),
                    std::any(rec.result), {});
  EXPECT_NE(bizErr.Text().find("quota exhausted"), std::string::npos);
}

TEST(Fallback, OtherRecordsAreNotSupported) {
  Lines lines;
  bool called = false;
  auto p = NewFallbackPolicy([&](const convoy::Context&, utils::BriskArgs&, utils::BriskResult&,
                                 const convoy::Error& e) {
    called = true;
    return e;
  });
  convoy::Error down = convoy::Error::New("down");
  auto [err, report] = p->DoIfNeeded({}, callInfo(), std::any(42), std::any(std::string("x")), down);
  EXPECT_EQ(err, down);
  EXPECT_FALSE(called);
  EXPECT_NE(lines.text().find("BRISK: fallback cannot be supported, the args and result must be BriskArgs and "
                              "BriskResult"),
            std::string::npos);
  EXPECT_EQ(DoIfNeeded(nullptr, {}, nullptr, {}, {}, down), std::make_pair(down, false));
}

}  // namespace
}  // namespace brisk::fallback
