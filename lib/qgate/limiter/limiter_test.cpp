#include "lib/qgate/limiter/limiter.h"

#include <gtest/gtest.h>

namespace qgate::limiter {
namespace {

std::shared_ptr<Limiter> noNodes() {
  auto l = NewQgate([](const std::string&) -> convoy::Result<std::vector<std::string>> { return {}; }, "svc", "t");
  return *l;
}

TEST(LimiterUnitTest, ActionKeyAndTenant) {
  EXPECT_EQ(ActionKey("a/b/c", "d"), "a/b/d");
  EXPECT_EQ(ActionKey("abc", "d"), "abc");
  EXPECT_EQ(ActionKey("a/b/c", ""), "a/b/c");
  EXPECT_EQ(GetTenantId(Acquirer{.RoleName = "tenant", .Role = "t1"}), "t1");
  EXPECT_EQ(GetTenantId(Acquirer{.RoleName = "Tenant", .Role = "t1"}), "");
}

TEST(LimiterUnitTest, OptionsAndTenantBuckets) {
  auto l = noNodes();
  l->WithTokenTTL(0);
  EXPECT_EQ(l->acqConf().TokenTTL, 5000000000);
  l->WithRestrictedAsync(-3)->WithAsync(0);  // one queue of 5; the second call changes nothing

  int64_t limit = 100;
  l->WithLocalLimitConfig([&](const std::string& t) { return t == "zero" ? 0 : limit; }, nullptr, nullptr, nullptr,
                          nullptr, nullptr);
  EXPECT_EQ(l->GetDefaultTenantQosLimiter(pb::QuotaType::Get, ""), nullptr);
  EXPECT_EQ(l->GetDefaultTenantQosLimiter(pb::QuotaType::Get, "zero"), nullptr);
  EXPECT_EQ(l->GetDefaultTenantQosLimiter(pb::QuotaType::PutRate, "t1"), nullptr);  // no rate function
  auto b = l->GetDefaultTenantQosLimiter(pb::QuotaType::Put, "t1");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Limit(), 100);
  EXPECT_EQ(l->GetDefaultTenantQosLimiter(pb::QuotaType::Get, "t1"), b);
  limit = 200;
  EXPECT_EQ(l->GetDefaultTenantQosLimiter(pb::QuotaType::Get, "t1"), b);
  EXPECT_EQ(b->Limit(), 200);
  EXPECT_EQ(b->Burst(), 200);
  l->Close();
}

}  // namespace
}  // namespace qgate::limiter
