#include "common/credentials.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "common/errors.h"
#include "common/foundation_log.h"

namespace convoy::common {
namespace {

using namespace std::chrono_literals;

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prevSink_ = SetFoundationLogSink([this](FoundationLogLevel, std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  void TearDown() override {
    SetFoundationLogSink(prevSink_);
    SetRoleAssumer(nullptr);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Every log line so far, checked for secrets.
  void ExpectNoSecretLogged(const std::vector<std::string>& secrets) {
    for (const auto& line : Lines()) {
      for (const auto& s : secrets) EXPECT_EQ(line.find(s), std::string::npos) << line;
    }
  }

  std::mutex mu_;
  std::vector<std::string> lines_;
  FoundationLogSink prevSink_;
};

TEST_F(CredentialsTest, StaticKeysTravelWithTheirToken) {
  auto p = NewCredentialsProvider("AKID", "SECRETKEY", "", "TOKEN");
  auto c = p->Retrieve(Background());
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->AccessKeyID, "AKID");
  EXPECT_EQ(c->SecretAccessKey, "SECRETKEY");
  EXPECT_EQ(c->SessionToken, "TOKEN");
  EXPECT_EQ(c->Source, "AssumeRoleCredentials");
  EXPECT_FALSE(c->CanExpire);
  auto k = p->Credential();
  EXPECT_EQ(k.AccessKeyID, "AKID");
  EXPECT_EQ(k.AccessKeySecret, "SECRETKEY");
  EXPECT_EQ(k.SecurityToken, "TOKEN");
  EXPECT_EQ(Lines(), std::vector<std::string>{"[OPInit][NewCredentialsProvider]use ak/sk to authorize the request"});

  // A role without the service keys and host stays with the static keys.
  auto partial = NewCredentialsProvider("AKID", "SECRETKEY", "xrn:role/x", std::nullopt, "SAK", "SSK");
  EXPECT_EQ(partial->Retrieve(Background())->AccessKeyID, "AKID");
}

TEST_F(CredentialsTest, EmptyKeysFailAndTheNoxAdapterLogsAndReturnsEmpty) {
  for (auto [ak, sk] : {std::pair{"", "SK"}, std::pair{"AK", ""}}) {
    auto p = NewCredentialsProvider(ak, sk);
    EXPECT_FALSE(p->Retrieve(Background()).has_value());
    auto k = p->Credential();
    EXPECT_TRUE(k.AccessKeyID.empty() && k.AccessKeySecret.empty() && k.SecurityToken.empty());
  }
  EXPECT_EQ(Lines().back(), "nox credential fail error = credentials: access key or secret key is empty");
}

TEST_F(CredentialsTest, RoleIsAssumedWithRetriesAndAgainWhenExpired) {
  ManualClock clock;
  std::atomic<int> calls{0};
  std::vector<AssumeRoleRequest> requests;
  SetRoleAssumer([&](const Context&, const AssumeRoleRequest& req) -> Result<AssumedRole> {
    requests.push_back(req);
    if (++calls == 1) return Unexpected(Error::New("token service busy"));
    return AssumedRole{"ASIA" + std::to_string(calls.load()), "ROLESECRET", "ROLETOKEN", clock.Now() + 1h};
  });
  CredentialsSettings settings;
  settings.TimeSource = &clock;
  settings.RetryInitialBackoff = 0ns;  // no waiting on the manual clock
  auto p = NewCredentialsProvider("AK", "SK", "xrn:role/migrate", std::nullopt, "SAK", "SSK-SECRET", "iam.local",
                                  settings);
  EXPECT_EQ(calls.load(), 2);  // first attempt failed, the retry succeeded
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].RoleXrn, "xrn:role/migrate");
  EXPECT_EQ(requests[0].DurationTime, 36000s);
  EXPECT_EQ(requests[0].ServiceAk, "SAK");
  EXPECT_EQ(requests[0].IAMHost, "iam.local");
  EXPECT_EQ(requests[0].SessionName.rfind("ConvoyServer", 0), 0u);

  auto c = p->Retrieve(Background());
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->AccessKeyID, "ASIA2");
  EXPECT_TRUE(c->CanExpire);
  EXPECT_EQ(calls.load(), 2);  // still valid: not assumed again

  clock.Advance(1h);
  c = p->Retrieve(Background());
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->AccessKeyID, "ASIA3");
  EXPECT_EQ(Lines().front(), "[OPInit][NewCredentialsProvider]use roleXrn<xrn:role/migrate> to authorize the request");
  ExpectNoSecretLogged({"SSK-SECRET", "ROLESECRET", "ROLETOKEN"});
}

TEST_F(CredentialsTest, RoleThatCannotBeAssumedLeavesNoKeys) {
  CredentialsSettings settings;
  settings.RetryInitialBackoff = 0ns;
  // No token-service client installed: every attempt fails.
  auto p = NewCredentialsProvider("AK", "SK", "xrn:role/x", std::nullopt, "SAK", "SSK", "iam.local", settings);
  auto c = p->Retrieve(Background());
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(Is(c.error(), ErrAssumeRoleFail));
  bool logged = false;
  for (const auto& l : Lines()) logged |= l.rfind("[OPInit][NewCredentialsProvider]assumeRole failed err = ", 0) == 0;
  EXPECT_TRUE(logged);
  EXPECT_TRUE(p->Credential().AccessKeyID.empty());
}

}  // namespace
}  // namespace convoy::common
