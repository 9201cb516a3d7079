// What the metered stream and the chunked buffer read of the migrator: the
// checksum switches, the cipher mode, the bandwidth bucket, the quota client
// and the names their metrics carry.
#pragma once

#include <memory>
#include <string>

#include "bee/quota.h"
#include "bee/rate_limiter.h"
#include "common/metrics_client.h"

namespace convoy::bee {

struct StreamEnv {
  bool Crc64Enable = false;
  bool Md5Enable = false;
  std::string SecretAlgorithm;  // lower case
  std::string LimiterKey;
  std::string AccountID;
  std::string TaskName;
  std::string Tag;
  RateLimiter* limiterBandwidth = nullptr;              // none: no local limit
  QuotaAcquirer* limiterClient = nullptr;               // none: no quota service
  std::shared_ptr<common::MetricsClientV2> metricClient;  // the migrator's own; may be empty

  // The file-target cipher modes, in which the cipher feeds the CRC-64.
  bool cipherMode() const {
    return SecretAlgorithm == "parcel-cbc-encrypt" || SecretAlgorithm == "parcel-cbc-decrypt";
  }
  common::MetricTags tags() const { return {{"accountID", AccountID}, {"taskID", TaskName}, {"workerID", Tag}}; }
};

}  // namespace convoy::bee
