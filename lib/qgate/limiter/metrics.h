// The limiter's metrics: one fixed set of handles built from one metrics
// client, and the small operations that tag and emit on them. Until a client
// is installed the handles send nothing.
//
//   limiter::SetMetricsClient(v3wrapper::WrapClientV3(client));   // before the limiter is made
//   limiter::metricsAcqToken(acq, 512 * 1024);
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/qgate/limiter/acquirer.h"
#include "lib/qgate/pb/enums.h"
#include "lib/storagecore/meter/emit.h"
#include "lib/storagecore/meter/metric.h"
#include "lib/storagecore/v3wrapper/wrapper.h"

namespace qgate::limiter {

namespace v3wrapper = storagecore::v3wrapper;
using Tag_ = storagecore::metrics::Tag;

// A tag; an empty value becomes "-".
Tag_ Tag(std::string name, std::string value);

// Makes values of the metrics wrapper under one suffix.
struct Measurer {
  std::string suffix;
  v3wrapper::Value IncrCounter(int64_t v) const { return {suffix, v3wrapper::kCounter, false, v, 0}; }
  v3wrapper::Value Observe(int64_t v) const { return {suffix, v3wrapper::kTimer, false, v, 0}; }
  v3wrapper::Value Store(int64_t v) const { return {suffix, v3wrapper::kStore, false, v, 0}; }
};
inline Measurer WithSuffix(std::string suffix) { return Measurer{std::move(suffix)}; }
inline v3wrapper::Value IncrCounter(int64_t v) { return WithSuffix("counter").IncrCounter(v); }
inline v3wrapper::Value Observe(int64_t v) { return WithSuffix("timer").Observe(v); }
inline v3wrapper::Value Store(int64_t v) { return WithSuffix("store").Store(v); }

// The handles, in the order they are built.
struct Metrics {
  // The client the handles were made from: they point into it, so it lives
  // as long as they do, whoever installed it.
  std::shared_ptr<v3wrapper::Client> client;
  std::shared_ptr<storagecore::meter::Metric> acquireError;  // meter metric: prefix "qgate", tag "peer"
  v3wrapper::Metric acquireLatency;
  v3wrapper::Metric clientLatency;
  v3wrapper::Metric acquireWasted;
  v3wrapper::Metric qpsOutOfQuota;
  v3wrapper::Metric rateOutOfQuota;
  v3wrapper::Metric countOutOfQuota;
  v3wrapper::Metric acquireQuotaCount;
  v3wrapper::Metric acqTokenCount;
  v3wrapper::Metric acquireQuotaCountPerSecond;
  v3wrapper::Metric acqTokenCountPerSecond;
  v3wrapper::Metric discardOverdraft;
  v3wrapper::Metric acquireReport;
  v3wrapper::Metric localLimiterQos;
  v3wrapper::Metric asyncToSync;
};

// Installs `client` and rebuilds every handle from it. Call before the
// library is used.
void SetMetricsClient(std::shared_ptr<v3wrapper::Client> client);
// The current handles (built over a silent client until one is installed).
std::shared_ptr<const Metrics> metrics();

// The client-latency series of one remote acquirer. Every acquisition records
// one observation, nearly always on the same tag set: the series found for a
// tag set is kept, so a later call on it builds no tags and finds no series.
// A new metrics client or another tag set finds its series again.
class ClientLatencySeries {
 public:
  // As metricsClientAcquireLatency.
  void emit(int64_t start, const Acquirer& acq);

 private:
  struct Entry {
    std::shared_ptr<const Metrics> handles;
    std::string roleName, role, action, subAction;
    pb::QuotaType quotaType;
    bool async;
    v3wrapper::Emitter emitter;
    bool matches(const Metrics* m, const Acquirer& acq) const;
  };
  // Callers that alternate between more tag sets than this go the long way.
  static constexpr size_t kMaxEntries = 8;

  std::atomic<const Entry*> last_{nullptr};
  std::mutex mu_;
  std::vector<std::unique_ptr<const Entry>> entries_;  // owns what last_ points to
};

void metricsAcquireWasted(uint64_t wasted, pb::AcquireStatus status, const std::string& roleName,
                          const std::string& role, const std::string& action, pb::QuotaType quotaType,
                          const std::string& subAction, bool async);
// `start` is a wall-clock instant in nanoseconds.
void metricsClientAcquireLatency(int64_t start, const std::string& roleName, const std::string& role,
                                 const std::string& action, const std::string& subAction, pb::QuotaType quotaType,
                                 bool async);
// `applyModel`: "global" when the service refused, "local" when the flow
// granted nothing.
void metricsAcquireOutOfQuota(const Acquirer& acq, const std::string& applyModel);
void metricsAcquireQuota(const Acquirer& acq, uint64_t granted);
void metricsAcqToken(const Acquirer& acq, uint64_t asked);
// One failed remote acquisition, counted in the meters by peer too.
void metricsAcquireError(const std::string& reason, const std::string& peer, bool async);
// No service node is known.
void metricsAcquireUnavailable();
// A local-limit decision while the service cannot be reached.
void metricsLocalLimiterQos(const std::string& role);
// An asynchronous refill that ran in the caller's thread.
void metricsAsyncToSync(const std::string& roleName, const std::string& role, const std::string& action,
                        const std::string& subAction, pb::QuotaType quotaType);
// A debt capped by a refill: `discarded` and one more time.
void metricsDiscardOverdraft(const std::string& roleName, const std::string& role, const std::string& action,
                             uint64_t discarded);

}  // namespace qgate::limiter
