#include "qgate/qgate.h"

#include <chrono>

#include "common/qgate_client.h"
#include "common/quota.h"
#include "lib/logging/log.h"
#include "lib/metrics/v3/client.h"
#include "lib/platform/format.h"
#include "lib/qgate/limiter/metrics.h"
#include "lib/storagecore/v3wrapper/wrapper.h"

namespace qgate::v2 {

convoy::Result<std::unique_ptr<Qgate>> NewQgate(const std::string& kind, const std::string& service,
                                                const std::string& token) {
  Discover discover = convoy::common::getQgateDiscover(kind);
  if (!discover) return std::unexpected(convoy::Error::New("Not Support Type."));
  limiter::SetMetricsClient(storagecore::v3wrapper::WrapClientV3(
      storagecore::metrics::v3::FromLibrary(metrics::v3::NewClient(kMetricPrefix))));
  auto ql = limiter::NewQgate(std::move(discover), service, token);
  if (!ql) {
    logging::Error("new qgate client for service %s failed: %s", service, ql.error().Text());
    return std::unexpected(ql.error());
  }
  (*ql)->WithAcqTimeout([] { return kAcquireTimeoutNanos; })->WithAsync(kAsyncWorkers);
  logging::Info("qgate client for service %s built", service);
  return std::make_unique<Qgate>(std::move(*ql));
}

Grant Qgate::Acquire(const convoy::Context& ctx, const std::string& key, const std::string& method, int64_t count) {
  limiter::Acquirer acq;
  acq.Key = key;
  acq.QuotaType = static_cast<pb::QuotaType>(convoy::common::GenRatePbQuotaType(method));
  auto [tokens, waitNanos] = ql_->Acquire(ctx, acq, count);
  if (tokens > 0) return Grant{true, tokens, {}};
  return Grant{false, 0, std::chrono::nanoseconds(waitNanos)};
}

int64_t Qgate::AcquireQPS(const convoy::Context& ctx, const std::string& key, const std::string& method) {
  limiter::Acquirer acq;
  acq.Key = key;
  acq.QuotaType = GenQpsPbQuotaType(method);
  return ql_->AcquireQPS(ctx, acq, 1);
}

convoy::Error Qgate::Close() {
  if (!ql_) return {};
  if (convoy::Error err = ql_->Close()) logging::Error("close qgate err %s", err.Text());
  return {};
}

pb::QuotaType GenQpsPbQuotaType(const std::string& method) {
  using convoy::common::QpsMethodClass;
  switch (convoy::common::ClassifyQpsMethod(method)) {
    case QpsMethodClass::kNoTables:
      logging::Error("No Any Support Qps Method.");
      return pb::QuotaType::Put;
    case QpsMethodClass::kWrite:
      return pb::QuotaType::Put;
    case QpsMethodClass::kRead:
      return pb::QuotaType::Get;
    case QpsMethodClass::kUnknown:
      break;
  }
  logging::Error("No Support Qps Method %s.", method);
  return pb::QuotaType::Put;
}

std::string GetAccountRateLimitKeyByStr(const std::string& account) {
  return convoy::Sprintf("convoy/rate/account%s/write", account);
}

}  // namespace qgate::v2
