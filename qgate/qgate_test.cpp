#include "qgate/qgate.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "common/quota.h"
#include "lib/logging/log.h"

namespace qgate::v2 {
namespace {

// A limiter that answers from a script and keeps what it was asked.
class ScriptedLimiter : public limiter::Qgate {
 public:
  std::pair<int64_t, int64_t> Acquire(const convoy::Context&, const limiter::Acquirer& acq, int64_t n) override {
    std::lock_guard lock(mu);
    asked.push_back({acq, n});
    return answer;
  }
  int64_t AcquireQPS(const convoy::Context&, const limiter::Acquirer& acq, int64_t n) override {
    std::lock_guard lock(mu);
    asked.push_back({acq, n});
    return 1;
  }
  convoy::Error Close() override {
    closed++;
    return closeErr;
  }
  bool IsExceedLimit(const convoy::Context&, const limiter::Acquirer&) override { return false; }

  std::mutex mu;
  std::pair<int64_t, int64_t> answer{0, 0};
  std::vector<std::pair<limiter::Acquirer, int64_t>> asked;
  int closed = 0;
  convoy::Error closeErr;
};

// What the process writes to its standard output and error while `f` runs
// (the default logger writes to the former).
template <typename F>
std::string logOf(F&& f) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  f();
  logging::Flush();
  std::string err = ::testing::internal::GetCapturedStderr();
  return ::testing::internal::GetCapturedStdout() + err;
}

class QgateV2Test : public ::testing::Test {
 protected:
  // The executor's tables: "read" and "write" are write-rate methods.
  static void SetUpTestSuite() { convoy::common::InitQgateMethodList({"read", "write"}, {}, {}, {}); }
};

TEST_F(QgateV2Test, UnknownKindBuildsNothing) {
  for (const char* kind : {"", "k8s", "DNS"}) {
    auto q = NewQgate(kind, "convoy-qgate.convoy.svc.local:8971", "tok");
    ASSERT_FALSE(q) << kind;
    EXPECT_EQ(q.error().Text(), "Not Support Type.");
  }
}

TEST_F(QgateV2Test, AcquireGrantsAllPartOrNothing) {
  struct Case {
    std::pair<int64_t, int64_t> answer;  // tokens, wait in ns
    Grant want;
  };
  const Case cases[] = {
      {{1024, 0}, {true, 1024, {}}},
      {{300, 5000000}, {true, 300, {}}},  // part of the count: no wait, whatever the library said
      {{0, 7000000}, {false, 0, std::chrono::milliseconds(7)}},
  };
  for (const Case& c : cases) {
    auto lim = std::make_shared<ScriptedLimiter>();
    lim->answer = c.answer;
    Qgate q(lim);
    Grant g = q.Acquire(convoy::Background(), "convoy/rate/cluster/write", "read", 1024);
    EXPECT_EQ(g.granted, c.want.granted);
    EXPECT_EQ(g.tokens, c.want.tokens);
    EXPECT_EQ(g.wait, c.want.wait);
    ASSERT_EQ(lim->asked.size(), 1u);
    EXPECT_EQ(lim->asked[0].first.Key, "convoy/rate/cluster/write");
    EXPECT_EQ(lim->asked[0].first.QuotaType, pb::QuotaType::PutRate);
    EXPECT_EQ(lim->asked[0].second, 1024);
  }
}

TEST_F(QgateV2Test, UnknownRateMethodStillAsksForPutRate) {
  auto lim = std::make_shared<ScriptedLimiter>();
  lim->answer = {1, 0};
  Qgate q(lim);
  std::string log = logOf([&] { (void)q.Acquire(convoy::Background(), "k", "list", 1); });
  EXPECT_NE(log.find("Not Support Rate Method list."), std::string::npos) << log;
  EXPECT_EQ(lim->asked.at(0).first.QuotaType, pb::QuotaType::PutRate);
}

TEST_F(QgateV2Test, QpsTypeWithoutQpsTablesIsPut) {
  std::string log = logOf([] { EXPECT_EQ(GenQpsPbQuotaType("read"), pb::QuotaType::Put); });
  EXPECT_NE(log.find("No Any Support Qps Method."), std::string::npos) << log;

  auto lim = std::make_shared<ScriptedLimiter>();
  Qgate q(lim);
  (void)logOf([&] { EXPECT_EQ(q.AcquireQPS(convoy::Background(), "k", "read"), 1); });
  ASSERT_EQ(lim->asked.size(), 1u);
  EXPECT_EQ(lim->asked[0].first.QuotaType, pb::QuotaType::Put);
  EXPECT_EQ(lim->asked[0].second, 1);
}

TEST_F(QgateV2Test, CloseLogsAFailureAndReturnsNone) {
  Qgate empty(nullptr);
  EXPECT_FALSE(empty.Close());

  auto lim = std::make_shared<ScriptedLimiter>();
  lim->closeErr = convoy::Error::New("conn busy");
  Qgate q(lim);
  convoy::Error err;
  std::string log = logOf([&] { err = q.Close(); });
  EXPECT_FALSE(err);
  EXPECT_EQ(lim->closed, 1);
  EXPECT_NE(log.find("close qgate err conn busy"), std::string::npos) << log;
}

TEST_F(QgateV2Test, AccountKey) { EXPECT_EQ(GetAccountRateLimitKeyByStr("21"), "convoy/rate/account21/write"); }

TEST_F(QgateV2Test, BuildingNeverLogsTheToken) {
  // No node answers for this name; the client is built all the same and the
  // limiter grants locally.
  const std::string token = "s3cr3t-qgate-token";
  std::unique_ptr<Qgate> q;
  std::string log = logOf([&] {
    auto r = NewQgate("dns", "convoy-qgate.convoy.svc.invalid:8971", token);
    ASSERT_TRUE(r) << r.error().Text();
    q = std::move(*r);
    Grant g = q->Acquire(convoy::Background(), "convoy/rate/cluster/write", "read", 4096);
    EXPECT_TRUE(g.granted);
    EXPECT_EQ(g.tokens, 4096);
    EXPECT_FALSE(q->Close());
  });
  EXPECT_NE(log.find("convoy-qgate.convoy.svc.invalid:8971"), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos) << log;
}

}  // namespace
}  // namespace qgate::v2
