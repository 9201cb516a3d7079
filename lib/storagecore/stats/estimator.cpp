#include "lib/storagecore/stats/estimator.h"

namespace storagecore::stats {

const v3wrapper::Metric& noopEstimatorMetric() {
  static const v3wrapper::Metric m = v3wrapper::NewNoopClient()->NewMetric("noop.estimator", {"name"});
  return m;
}

Estimator* Estimator::WithMetric(std::string name, v3wrapper::Metric metric) {
  name_ = std::move(name);
  metric_ = metric.Empty() ? noopEstimatorMetric() : std::move(metric);
  return this;
}

double Estimator::Count(bool ok) {
  if (ok) ok_.fetch_add(1);
  int64_t t = total_.fetch_add(1) + 1;
  // Only the caller whose swap succeeds closes the epoch.
  if (t >= epoch_ && total_.compare_exchange_strong(t, 0)) {
    const int64_t o = ok_.exchange(0);
    const double r = rate_.load() * prevWeight_ + (static_cast<double>(o) / static_cast<double>(t)) * currWeight_;
    rate_.store(r);
    const v3wrapper::Metric& m = metric_.Empty() ? noopEstimatorMetric() : metric_;
    const v3wrapper::Value v{"store", v3wrapper::kStore, false, static_cast<int64_t>(100 * r), 0};
    (void)m.WithTags({{"name", name_}}).Emit1(&v);
  }
  return rate_.load();
}

}  // namespace storagecore::stats
