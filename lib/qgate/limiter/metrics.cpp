#include "lib/qgate/limiter/metrics.h"

#include <atomic>

#include "lib/storagecore/timex/instant.h"

namespace qgate::limiter {

namespace {

using storagecore::meter::Client;
using Tags = std::vector<Tag_>;

const std::vector<std::string> kSix = {"roleName", "role", "action", "subAction", "quotaType", "async"};
const std::vector<std::string> kSeven = {"roleName", "role", "action", "subAction", "quotaType", "perSec", "async"};
const std::vector<std::string> kFive = {"roleName", "role", "method", "applyModel", "async"};

std::shared_ptr<const Metrics> build(const std::shared_ptr<v3wrapper::Client>& c) {
  auto m = std::make_shared<Metrics>();
  m->client = c;
  m->acquireError = Client{c}.NewMeterMetric("acquire.error", {"reason", "peer", "async"});
  m->acquireError->WithMeterPrefix("qgate")->WithMeterTag("peer");
  m->acquireLatency = c->NewMetric("acquire.latency", {"roleName", "role", "peer", "async"});
  m->clientLatency = c->NewMetric("client.latency", kSix);
  m->acquireWasted = c->NewMetric("acquire.wasted", kSix);
  m->qpsOutOfQuota = c->NewMetric("acquire.qps.outOfQuota", kFive);
  m->rateOutOfQuota = c->NewMetric("acquire.rate.outOfQuota", kFive);
  m->countOutOfQuota = c->NewMetric("acquire.count.outOfQuota", kFive);
  m->acquireQuotaCount = c->NewMetric("acquire.quota.count", kSix);
  m->acqTokenCount = c->NewMetric("acq.token.count", kSix);
  m->acquireQuotaCountPerSecond = c->NewMetric("acquire.quota.count.per.second", kSeven);
  m->acqTokenCountPerSecond = c->NewMetric("acq.token.count.per.second", kSeven);
  m->discardOverdraft = c->NewMetric("discard.overdraft", {"roleName", "role", "action"});
  m->acquireReport = c->NewMetric("acquire.report", {"code"});
  m->localLimiterQos = c->NewMetric("acquire.localLimiterQos", {"size", "key"});
  m->asyncToSync = c->NewMetric("acq.async.to.sync", {"roleName", "role", "action", "subAction", "quotaType"});
  return m;
}

// The handles are swapped as a whole, so a late installation never shows a
// half-built set to an emitting thread.
std::atomic<std::shared_ptr<const Metrics>>& current() {
  static std::atomic<std::shared_ptr<const Metrics>> cur{build(v3wrapper::NewNoopClient())};
  return cur;
}

// The handles now installed, for a cheap "still the same client?" check; the
// shared pointer above keeps them alive.
std::atomic<const Metrics*>& currentRaw() {
  static std::atomic<const Metrics*> raw{current().load().get()};
  return raw;
}

const char* boolText(bool b) { return b ? "true" : "false"; }

Tags sixTags(const std::string& roleName, const std::string& role, const std::string& action,
             const std::string& subAction, pb::QuotaType qt, bool async) {
  return {Tag("roleName", roleName),  Tag("role", role),
          Tag("action", action),      Tag("subAction", subAction),
          Tag("quotaType", pb::String(qt)), Tag("async", boolText(async))};
}

void emit1(const v3wrapper::Metric& m, const Tags& tags, const v3wrapper::Value& v) {
  (void)m.WithTags(tags).Emit1(&v);
}

// Adds the per-second rows for tenants.
void countWithPerSecond(const Acquirer& acq, uint64_t n, const v3wrapper::Metric& plain,
                        const v3wrapper::Metric& perSecond) {
  Tags tags = sixTags(acq.RoleName, acq.Role, acq.Action, acq.SubAction, acq.QuotaType, acq.Async);
  const v3wrapper::Value v = IncrCounter(static_cast<int64_t>(n));
  emit1(plain, tags, v);
  if (acq.RoleName != "tenant") return;
  const int64_t sec = (storagecore::timex::UnixNow() / 1000000000) % 60;
  tags.insert(tags.end() - 1, Tag("perSec", std::to_string(sec < 0 ? sec + 60 : sec)));
  emit1(perSecond, tags, v);
}

}  // namespace

Tag_ Tag(std::string name, std::string value) {
  if (value.empty()) value = "-";
  return Tag_{std::move(name), std::move(value)};
}

void SetMetricsClient(std::shared_ptr<v3wrapper::Client> client) {
  auto m = build(client);
  const Metrics* raw = m.get();
  current().store(std::move(m));
  currentRaw().store(raw);
}

std::shared_ptr<const Metrics> metrics() { return current().load(); }

void metricsAcquireWasted(uint64_t wasted, pb::AcquireStatus status, const std::string& roleName,
                          const std::string& role, const std::string& action, pb::QuotaType quotaType,
                          const std::string& subAction, bool async) {
  if (wasted == 0 || status == pb::AcquireStatus::NoLimit || status == pb::AcquireStatus::ReqFailed) return;
  emit1(metrics()->acquireWasted, sixTags(roleName, role, action, subAction, quotaType, async),
        IncrCounter(static_cast<int64_t>(wasted)));
}

void metricsClientAcquireLatency(int64_t start, const std::string& roleName, const std::string& role,
                                 const std::string& action, const std::string& subAction, pb::QuotaType quotaType,
                                 bool async) {
  const int64_t us = (storagecore::timex::UnixNow() - start) / 1000;
  emit1(metrics()->clientLatency, sixTags(roleName, role, action, subAction, quotaType, async), Observe(us));
}

bool ClientLatencySeries::Entry::matches(const Metrics* m, const Acquirer& acq) const {
  return handles.get() == m && quotaType == acq.QuotaType && async == acq.Async && roleName == acq.RoleName &&
         role == acq.Role && action == acq.Action && subAction == acq.SubAction;
}

void ClientLatencySeries::emit(int64_t start, const Acquirer& acq) {
  const Metrics* installed = currentRaw().load(std::memory_order_acquire);
  const Entry* e = last_.load(std::memory_order_acquire);
  if (!e || !e->matches(installed, acq)) {
    std::lock_guard lk(mu_);
    e = nullptr;
    auto m = metrics();
    for (const auto& x : entries_) {
      if (x->matches(m.get(), acq)) e = x.get();
    }
    if (!e) {
      if (entries_.size() >= kMaxEntries) {
        metricsClientAcquireLatency(start, acq.RoleName, acq.Role, acq.Action, acq.SubAction, acq.QuotaType,
                                    acq.Async);
        return;
      }
      auto made = std::make_unique<Entry>(Entry{
          m, acq.RoleName, acq.Role, acq.Action, acq.SubAction, acq.QuotaType, acq.Async,
          m->clientLatency.WithTags(sixTags(acq.RoleName, acq.Role, acq.Action, acq.SubAction, acq.QuotaType,
                                            acq.Async))});
      e = made.get();
      entries_.push_back(std::move(made));
    }
    last_.store(e, std::memory_order_release);
  }
  const v3wrapper::Value v = Observe((storagecore::timex::UnixNow() - start) / 1000);
  (void)e->emitter.Emit1(&v);
}

void metricsAcquireOutOfQuota(const Acquirer& acq, const std::string& applyModel) {
  auto m = metrics();
  const v3wrapper::Metric* row = &m->rateOutOfQuota;
  if (acq.QuotaType == pb::QuotaType::Get || acq.QuotaType == pb::QuotaType::Put) row = &m->qpsOutOfQuota;
  if (acq.QuotaType == pb::QuotaType::Count) row = &m->countOutOfQuota;
  emit1(*row,
        {Tag("roleName", acq.RoleName), Tag("role", acq.Role), Tag("method", acq.Action),
         Tag("applyModel", applyModel), Tag("async", boolText(acq.Async))},
        IncrCounter(1));
}

void metricsAcquireQuota(const Acquirer& acq, uint64_t granted) {
  auto m = metrics();
  countWithPerSecond(acq, granted, m->acquireQuotaCount, m->acquireQuotaCountPerSecond);
}

void metricsAcqToken(const Acquirer& acq, uint64_t asked) {
  auto m = metrics();
  countWithPerSecond(acq, asked, m->acqTokenCount, m->acqTokenCountPerSecond);
}

void metricsAcquireError(const std::string& reason, const std::string& peer, bool async) {
  (void)storagecore::meter::WithTags(metrics()->acquireError,
                                     {Tag("reason", reason), Tag("peer", peer), Tag("async", boolText(async))})
      .MeterEmit1(storagecore::meter::IncrCounter(1));
}

void metricsAcquireUnavailable() {
  (void)storagecore::meter::WithTags(metrics()->acquireError, {Tag("reason", "unavailable")})
      .MeterEmit1(storagecore::meter::IncrCounter(1));
}

void metricsLocalLimiterQos(const std::string& role) {
  emit1(metrics()->localLimiterQos, {Tag("key", role)}, IncrCounter(1));
}

void metricsAsyncToSync(const std::string& roleName, const std::string& role, const std::string& action,
                        const std::string& subAction, pb::QuotaType quotaType) {
  emit1(metrics()->asyncToSync,
        {Tag("roleName", roleName), Tag("role", role), Tag("action", action), Tag("subAction", subAction),
         Tag("quotaType", pb::String(quotaType))},
        IncrCounter(1));
}

void metricsDiscardOverdraft(const std::string& roleName, const std::string& role, const std::string& action,
                             uint64_t discarded) {
  const v3wrapper::Value d = WithSuffix("discarded").IncrCounter(static_cast<int64_t>(discarded));
  const v3wrapper::Value t = WithSuffix("times").IncrCounter(1);
  (void)metrics()->discardOverdraft.WithTags({Tag("roleName", roleName), Tag("role", role), Tag("action", action)})
      .Emit2(&d, &t);
}

}  // namespace qgate::limiter
