#include "lib/storagecore/trace/context.h"

#include <atomic>
#include <mutex>
#include <random>
#include <stdexcept>

#include "lib/platform/format.h"
#include "lib/storagecore/log/logger.h"

namespace storagecore::trace {

std::string ID::String() const { return convoy::Sprintf("%016x", v_); }

namespace {

struct idGenerator {
  std::mutex mu;
  std::mt19937_64 rng{static_cast<uint64_t>(convoy::RealClock().Now().time_since_epoch().count())};
};

idGenerator& generator() {
  static idGenerator g;
  return g;
}

class emptyMetrics final : public MetricAPI {
 public:
  convoy::Error EmitCounter(std::string_view, ::metrics::MetricValue, const std::vector<::metrics::T>&) override { return {}; }
  convoy::Error EmitStore(std::string_view, ::metrics::MetricValue, const std::vector<::metrics::T>&) override { return {}; }
  convoy::Error EmitTimer(std::string_view, ::metrics::MetricValue, const std::vector<::metrics::T>&) override { return {}; }
};

// Readers load the installed client without a lock. A replaced client is
// kept alive for the rest of the process, since a reader may still be using
// it; replacements are rare (start-up, tests).
struct metricSlot {
  std::atomic<MetricAPI*> current;
  std::mutex mu;
  std::vector<std::shared_ptr<MetricAPI>> installed;
  metricSlot() {
    installed.push_back(std::make_shared<emptyMetrics>());
    current.store(installed.back().get(), std::memory_order_release);
  }
};

metricSlot& slot() {
  static metricSlot* s = new metricSlot();  // lives for the whole process
  return *s;
}

}  // namespace

ID RandomID() {
  auto& g = generator();
  std::lock_guard lk(g.mu);
  return ID(g.rng() >> 1);
}

void SetGlobalMetric(std::shared_ptr<MetricAPI> client) {
  // A null client would leave the next overflow without a client to call.
  if (!client) return;
  auto& s = slot();
  std::lock_guard lk(s.mu);
  s.installed.push_back(std::move(client));
  s.current.store(s.installed.back().get(), std::memory_order_release);
}

MetricAPI& GlobalMetric() { return *slot().current.load(std::memory_order_acquire); }

std::string extractModule(std::string_view line) {
  auto colon = line.find(':');
  std::string_view m = colon == std::string_view::npos ? line : line.substr(0, colon);
  if (m.size() > 64) m = m.substr(0, 64);
  return std::string(m);
}

std::string SpanContext::TraceID() const {
  std::shared_lock lk(mu_);
  return traceID_;
}

ID SpanContext::SpanID() const {
  std::shared_lock lk(mu_);
  return spanID_;
}

ID SpanContext::ParentID() const {
  std::shared_lock lk(mu_);
  return parentID_;
}

void SpanContext::SetTraceID(std::string id) {
  std::unique_lock lk(mu_);
  traceID_ = std::move(id);
}

void SpanContext::ForeachBaggageItem(const std::function<bool(const std::string&, const std::string&)>&) const {
  throw std::logic_error("not implements");
}

void SpanContext::ForeachBaggageItems(
    const std::function<bool(const std::string&, const std::vector<std::string>&)>& handler) const {
  std::unique_lock lk(mu_);
  for (const auto& [k, v] : baggage_) {
    if (!handler(k, v)) return;
  }
}

void SpanContext::setBaggageItem(const std::string& key, std::vector<std::string> values) {
  std::unique_lock lk(mu_);
  baggage_[key] = std::move(values);
}

std::vector<std::string> SpanContext::baggageItem(const std::string& key) const {
  std::shared_lock lk(mu_);
  auto it = baggage_.find(key);
  return it == baggage_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> SpanContext::baggageItemDeepCopy(const std::string& key) const { return baggageItem(key); }

std::vector<std::string> SpanContext::trackLogs() const { return baggageItemDeepCopy(std::string(kTrackLogKey)); }

void SpanContext::append(std::string line) {
  std::unique_lock lk(mu_);
  auto& lines = baggage_[std::string(kTrackLogKey)];
  lines.push_back(std::move(line));
  if (lines.size() <= kTrackLogMax) return;
  (void)GlobalMetric().EmitCounter("span.baggage.exceed", 1,
                                   {::metrics::Tag("traceid", traceID_), ::metrics::Tag("op", extractModule(lines.back())),
                                    ::metrics::Tag("len", std::to_string(lines.size()))});
  log::Debugf("traceid: %v, spanid:%v, tracelog overload: %v", traceID_, spanID_.String(), lines);
  lines.resize(kTrackLogKeep);
  lines.emplace_back("EXCEED");
}

bool SpanContext::IsValid() const {
  std::shared_lock lk(mu_);
  return !traceID_.empty() && spanID_ != 0;
}

bool SpanContext::IsEmpty() const {
  std::shared_lock lk(mu_);
  return (traceID_.empty() || spanID_ == 0) && baggage_.empty();
}

}  // namespace storagecore::trace
