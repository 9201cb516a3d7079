#include "bee/quota.h"

#include "common/quota.h"

namespace convoy::bee {

std::string TaskRateKey(const std::string& limiterKey) { return common::GetTaskTateLimitKey(limiterKey); }

std::string AccountRateKey(const std::string& accountId) { return "convoy/rate/account" + accountId + "/write"; }

}  // namespace convoy::bee
