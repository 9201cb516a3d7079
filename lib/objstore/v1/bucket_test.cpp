#include <gtest/gtest.h>

#include "lib/objstore/v1/records.h"

namespace objstore::v1 {
namespace {

BucketLifeCycleRule rule(std::string status) {
  BucketLifeCycleRule r;
  r.Status = std::move(status);
  return r;
}

TEST(LifecycleRules, LocalChecksInOrder) {
  const std::string kStatus = "invalid rule, the value of status must be Enabled or Disabled";
  const std::string kAbort = "invalid abort multipart upload lifecycle, must be set DaysAfterInit, and a positive integer";
  const std::string kExp = "invalid transition lifecycle, must be set one of Days and Date";
  const std::string kNoncur =
      "invalid NoCurrentVersionExpiration lifecycle, must be set NoCurrentDays, and a positive integer";
  auto withExp = [](int64_t days, std::string date) {
    auto r = rule("Enabled");
    r.Expiration = BucketLifeCycleExpiration{days, std::move(date)};
    return r;
  };
  auto bothBad = rule("Enabled");
  bothBad.AbortInCompleteMultipartUpload = BucketLifeCycleAbortInCompleteMultipartUpload{0};
  bothBad.Expiration = BucketLifeCycleExpiration{0, ""};
  auto noncur = rule("Disabled");
  noncur.NoCurrentVersionExpiration = BucketLifeCycleNoCurrentVersionExpiration{0};
  struct Case {
    std::vector<BucketLifeCycleRule> rules;
    std::string want;
  } cases[] = {
      {{}, "invalid rules, the length of rules is zero"},
      {{rule("enabled")}, kStatus},
      {{rule("Disabled")}, ""},
      {{withExp(30, "2030-01-01T00:00:00Z")}, kExp},
      {{withExp(0, "")}, kExp},
      {{withExp(-1, "")}, ""},
      {{bothBad}, kAbort},
      {{noncur}, kNoncur},
      {{rule("Enabled"), rule("Off")}, kStatus},
  };
  for (const auto& c : cases) EXPECT_EQ(verifyLifecycleRules(c.rules).Text(), c.want) << c.want;
}

}  // namespace
}  // namespace objstore::v1
