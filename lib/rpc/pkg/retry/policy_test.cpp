#include "lib/rpc/pkg/retry/policy.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/rpc/pkg/retry/backoff.h"
#include "lib/rpc/pkg/retry/container.h"

namespace brisk::retry {
namespace {

TEST(RetryPolicy, Checks) {
  EXPECT_EQ(checkFixedBackOff(0).Text(), "invalid FixedBackOff, fixMS=0");
  EXPECT_FALSE(checkFixedBackOff(-5));
  EXPECT_EQ(checkRandomBackOff(10, 10).Text(), "invalid RandomBackOff, minMS=10, maxMS=10");
  EXPECT_FALSE(checkRandomBackOff(10, 11));
  EXPECT_EQ(checkCBErrorRate({0}).Text(), "invalid retry circuit breaker rate, errRate=0.00");
  EXPECT_EQ(checkCBErrorRate({0.31}).Text(), "invalid retry circuit breaker rate, errRate=0.31");
  EXPECT_FALSE(checkCBErrorRate({0.3}));
}

TEST(RetryPolicy, BuildersRefuseInvalidArguments) {
  FailurePolicy fp;
  EXPECT_NO_THROW(fp.WithMaxRetryTimes(0));
  EXPECT_NO_THROW(fp.WithMaxRetryTimes(5));
  EXPECT_EQ(fp.StopPolicy.MaxRetryTimes, 5);
  for (int64_t bad : {6, -1}) {
    try {
      fp.WithMaxRetryTimes(bad);
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "maxFailureRetryTimes is 5");
    }
  }
  BackupPolicy bp;
  EXPECT_NO_THROW(bp.WithMaxRetryTimes(2));
  try {
    bp.WithMaxRetryTimes(3);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "maxBackupRetryTimes=2");
  }
  EXPECT_THROW(fp.WithFixedBackOff(0), std::invalid_argument);
  EXPECT_THROW(fp.WithRandomBackOff(10, 10), std::invalid_argument);
  // The rate is stored before it is checked.
  EXPECT_THROW(fp.WithRetryBreaker(0.5), std::invalid_argument);
  EXPECT_EQ(fp.StopPolicy.CBPolicy.ErrorRate, 0.5);
  fp.WithSpecifiedResultRetry(nullptr);
  EXPECT_EQ(fp.ShouldResultRetry, nullptr);
}

TEST(RetryPolicy, EqualityCopiesAndTextForms) {
  auto hooks = std::make_shared<ShouldResultRetry>();
  hooks->ErrorRetry = [](const convoy::Error&, const std::shared_ptr<rpcinfo::RPCInfo>&) { return true; };
  FailurePolicy a;
  a.WithMaxRetryTimes(2).WithFixedBackOff(10).WithRetryBreaker(0.1).WithSpecifiedResultRetry(hooks);
  FailurePolicy b = a;
  b.ShouldResultRetry = nullptr;
  EXPECT_TRUE(Equals(&a, &b)) << "hooks are not compared";
  b.RetrySameNode = true;
  EXPECT_FALSE(Equals(&a, &b));
  EXPECT_FALSE(Equals(&a, nullptr));

  BackOffPolicy zero{FixedBackOffType, std::map<BackOffCfgKey, double>{{FixMSBackOffCfgKey, 0}}};
  BackOffPolicy none{FixedBackOffType, std::nullopt};
  BackOffPolicy empty{FixedBackOffType, std::map<BackOffCfgKey, double>{}};
  EXPECT_FALSE(Equals(&zero, &none));
  EXPECT_TRUE(Equals(&none, &empty));

  EXPECT_EQ(a.String(),
            "{StopPolicy:{MaxRetryTimes:2 MaxDurationMS:0 DisableChainStop:false DDLStop:false "
            "CBPolicy:{ErrorRate:0.1}} BackOffPolicy:&{BackOffType:fixed CfgItems:map[fix_ms:10]} "
            "RetrySameNode:false ShouldResultRetry:{ErrorRetry:true, RespRetry:false}}");
  FailurePolicy plain;
  EXPECT_EQ(plain.String(),
            "{StopPolicy:{MaxRetryTimes:0 MaxDurationMS:0 DisableChainStop:false DDLStop:false "
            "CBPolicy:{ErrorRate:0}} BackOffPolicy:<nil> RetrySameNode:false "
            "ShouldResultRetry:{ErrorRetry:false, RespRetry:false}}");
  BackupPolicy bp{10, {}, true};
  EXPECT_EQ(bp.String(), "{RetryDelayMS:10 StopPolicy:{MaxRetryTimes:0 MaxDurationMS:0 DisableChainStop:false "
                         "DDLStop:false CBPolicy:{ErrorRate:0}} RetrySameNode:true}");

  Policy p{true, FailureType, std::make_shared<FailurePolicy>(a), nullptr};
  Policy c = DeepCopy(p);
  EXPECT_TRUE(Equals(p, c));
  EXPECT_NE(c.FailurePolicy, p.FailurePolicy);
  EXPECT_NE(c.FailurePolicy->BackOffPolicy, p.FailurePolicy->BackOffPolicy);
  EXPECT_EQ(c.FailurePolicy->ShouldResultRetry, hooks) << "hooks are shared";
  c.FailurePolicy->BackOffPolicy->CfgItems->at(FixMSBackOffCfgKey) = 20;
  EXPECT_FALSE(Equals(p, c));
  EXPECT_EQ(TypeString(FailureType), "Failure");
  EXPECT_EQ(TypeString(BackupType), "Backup");
  EXPECT_EQ(TypeString(7), "");
}

TEST(RetryPolicy, JSONInAndOut) {
  FailurePolicy fp;
  fp.WithMaxRetryTimes(3).WithMaxDurationMS(500).WithRandomBackOff(10, 20).WithRetryBreaker(0.2).WithDDLStop();
  Policy p{true, FailureType, std::make_shared<FailurePolicy>(fp), nullptr};
  std::string text = PolicyToJSON(p);
  EXPECT_EQ(text,
            R"({"enable":true,"failure_policy":{"backoff_policy":{"backoff_type":"random","cfg_items":{"max_ms":20,)"
            R"("min_ms":10}},"retry_same_node":false,"stop_policy":{"cb_policy":{"error_rate":0.2},)"
            R"("ddl_stop":true,"disable_chain_stop":false,"max_duration_ms":500,"max_retry_times":3}},"type":0})");
  auto back = PolicyFromJSON(text);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_TRUE(Equals(p, *back));

  auto backup = PolicyFromJSON(
      R"({"enable":true,"type":1,"backup_policy":{"retry_delay_ms":10,"stop_policy":{"max_retry_times":2}},"x":[1]})");
  ASSERT_TRUE(backup);
  ASSERT_NE(backup->BackupPolicy, nullptr);
  EXPECT_EQ(backup->BackupPolicy->RetryDelayMS, 10u);
  EXPECT_EQ(backup->BackupPolicy->StopPolicy.MaxRetryTimes, 2);
  EXPECT_EQ(backup->FailurePolicy, nullptr);
  EXPECT_EQ(PolicyToJSON(*backup).find("failure_policy"), std::string::npos);

  // An empty item map is left out; a policy without a backoff has no key for it.
  Policy q{false, FailureType, std::make_shared<FailurePolicy>(), nullptr};
  q.FailurePolicy->BackOffPolicy = std::make_shared<BackOffPolicy>(BackOffPolicy{NoneBackOffType, {}});
  EXPECT_EQ(PolicyToJSON(q).find("cfg_items"), std::string::npos);

  for (const char* bad : {R"({"enable":1})", R"({"failure_policy":{"stop_policy":{"max_duration_ms":-1}}})",
                          R"({"failure_policy":{"stop_policy":{"max_retry_times":1.5}}})",
                          R"({"failure_policy":{"backoff_policy":{"cfg_items":{"fix_ms":"3"}}}})", "{"})
    EXPECT_FALSE(PolicyFromJSON(bad)) << bad;
}

TEST(RetryBackOff, FactoryAndRounding) {
  struct Case {
    const char* name;
    std::shared_ptr<BackOffPolicy> p;
    std::string want;  // strategy text, or the error text
    bool fails;
  };
  auto fixed = [](std::optional<std::map<BackOffCfgKey, double>> items) {
    return std::make_shared<BackOffPolicy>(BackOffPolicy{FixedBackOffType, std::move(items)});
  };
  auto random = [](std::optional<std::map<BackOffCfgKey, double>> items) {
    return std::make_shared<BackOffPolicy>(BackOffPolicy{RandomBackOffType, std::move(items)});
  };
  const Case cases[] = {
      {"no policy", nullptr, "NoneBackOff", false},
      {"none", std::make_shared<BackOffPolicy>(BackOffPolicy{NoneBackOffType, {}}), "NoneBackOff", false},
      {"fix 0", fixed(std::map<BackOffCfgKey, double>{{"fix_ms", 0}}), "invalid FixedBackOff, fixMS=0", true},
      {"fix missing", fixed(std::map<BackOffCfgKey, double>{}), "invalid FixedBackOff, fixMS=0", true},
      {"fix no items", fixed(std::nullopt), "invalid FixedBackOff, CfgItems is nil", true},
      {"fix -5", fixed(std::map<BackOffCfgKey, double>{{"fix_ms", -5}}), "FixedBackOff(-5ms)", false},
      {"fix 2.5", fixed(std::map<BackOffCfgKey, double>{{"fix_ms", 2.5}}), "FixedBackOff(2ms)", false},
      {"fix 3.5", fixed(std::map<BackOffCfgKey, double>{{"fix_ms", 3.5}}), "FixedBackOff(4ms)", false},
      {"random equal", random(std::map<BackOffCfgKey, double>{{"min_ms", 10}, {"max_ms", 10}}),
       "invalid RandomBackOff, minMS=10, maxMS=10", true},
      {"random", random(std::map<BackOffCfgKey, double>{{"min_ms", 10}, {"max_ms", 11}}), "RandomBackOff(10ms-11ms)",
       false},
      {"random no items", random(std::nullopt), "invalid RandomBackOff, CfgItems is nil", true},
      {"exponential", std::make_shared<BackOffPolicy>(BackOffPolicy{"exponential", {}}),
       "invalid backoffType=exponential", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [bo, err] = initBackOff(c.p.get());
    ASSERT_NE(bo, nullptr);
    if (c.fails) {
      EXPECT_EQ(err.Text(), c.want);
      EXPECT_EQ(bo->String(), "NoneBackOff");
    } else {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(bo->String(), c.want);
    }
  }
  for (int i = 0; i < 50; ++i) EXPECT_EQ(randomDuration(10, 11), std::chrono::milliseconds(10));
  BackOffPolicy odd{FixedBackOffType, std::map<BackOffCfgKey, double>{
                                          {"nan", std::nan("")}, {"big", 1e300}, {"neg", -1e300}, {"half", 0.5}}};
  EXPECT_EQ(cfgItemMS(odd, "nan"), 0);
  EXPECT_EQ(cfgItemMS(odd, "big"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(cfgItemMS(odd, "neg"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(cfgItemMS(odd, "half"), 0);
  EXPECT_EQ(cfgItemMS(odd, "missing"), 0);
}

TEST(RetryConfigItem, JSONCopiesAndEquality) {
  auto empty = RetryConfigInitializer()("{}");
  ASSERT_TRUE(empty);
  const auto& e = dynamic_cast<const RetryConfig&>(**empty);
  ASSERT_NE(e.Config, nullptr);
  EXPECT_TRUE(Equals(*e.Config, Policy{}));
  auto item = RetryConfigInitializer()(
      R"({"config":{"enable":true,"type":0,"failure_policy":{"stop_policy":{"max_retry_times":2}}}})");
  ASSERT_TRUE(item);
  auto copy = (*item)->DeepCopy();
  EXPECT_TRUE((*item)->EqualsTo(*copy));
  EXPECT_FALSE((*item)->EqualsTo(**empty));
  EXPECT_NE(dynamic_cast<const RetryConfig&>(*copy).Config, dynamic_cast<const RetryConfig&>(**item).Config);
  auto null = RetryConfigInitializer()(R"({"config":null})");
  ASSERT_TRUE(null);
  EXPECT_EQ(dynamic_cast<const RetryConfig&>(**null).Config, nullptr);
  EXPECT_FALSE((*null)->EqualsTo(**null)) << "an absent policy equals nothing";
  EXPECT_FALSE(RetryConfigInitializer()(R"({"config":{"type":"x"}})"));
}

}  // namespace
}  // namespace brisk::retry
