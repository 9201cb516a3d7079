// The foundation's client of the quota service: finds a node by DNS or
// through the discovery agent, dials its administration interface with the
// access token, and sets, reads and deletes quotas within a time-out each.
// The token is never logged.
//
//   CONVOY_ASSIGN_OR_RETURN(auto qc, NewQgateClient("dns", "qgate.svc:9000", token));
//   CONVOY_TRY(qc->AddQuota(GetTaskTateLimitKey(taskId), bandwidth, QuotaType::PutRate));
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/quota.h"
#include "lib/platform/clock.h"
#include "lib/platform/error.h"
#include "lib/qgate/dns.h"
#include "lib/qgate/quotas_client.h"

namespace convoy::common {

// Waits and limits of the quota client, as settings (tests shrink them).
struct QgateClientSettings {
  int dnsLookups = 18;                                    // lookups while the name does not exist
  Duration dnsLookupInterval = std::chrono::seconds(10);  // between them
  Duration callTimeout = std::chrono::seconds(6);         // each GetQuota, AddQuota, DeleteQuota
  Duration dialTimeout = std::chrono::seconds(5);
};
QgateClientSettings& GlobalQgateClientSettings();

// "consul": ConsulLookup; "dns": DirectDNSLookup; anything else: none.
qgate::Discover getQgateDiscover(const std::string& kind);

class QgateClient {
 public:
  explicit QgateClient(std::unique_ptr<qgate::QuotasClient> client) : client_(std::move(client)) {}

  // The key's quota of the type; the service's NotFound comes back as its error.
  Result<uint64_t> GetQuota(const std::string& key, QuotaType type);
  Error AddQuota(const std::string& key, uint64_t value, QuotaType type);
  Error DeleteQuota(const std::string& key, QuotaType type);

 private:
  std::unique_ptr<qgate::QuotasClient> client_;
};

// Resolves addr with the discovery of `kind` (with "dns", up to
// dnsLookups lookups dnsLookupInterval apart while the name answers
// NXDOMAIN), then dials one of its addresses with the token. Fails with
// "qgate service may be not exist" when no address is found.
Result<std::unique_ptr<QgateClient>> NewQgateClient(const std::string& kind, const std::string& addr,
                                                    const std::string& token);

}  // namespace convoy::common
