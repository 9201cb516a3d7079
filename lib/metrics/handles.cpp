// Registered counter and timer handles of the v1 client: a counter reports the
// growth of its total at each flush; a timer buffers values in 16 shards and
// reports each value as its own timer measurement.
#include <array>

#include "lib/env/stdlog.h"
#include "lib/metrics/client.h"
#include "lib/platform/format.h"

namespace metrics {

class counterImpl : public Counter {
 public:
  counterImpl(metricEntity e, metricCache& c) : e_(std::move(e)), c_(c) {}
  int64_t Count() override { return n_.load(std::memory_order_acquire); }
  int64_t Incr(int64_t delta) override { return n_.fetch_add(delta, std::memory_order_acq_rel) + delta; }
  convoy::Error Flush() override {
    int64_t n = n_.load(std::memory_order_acquire);
    int64_t prev = m_.exchange(n, std::memory_order_acq_rel);
    if (n - prev <= 0) return {};
    metricEntity e = e_;
    e.v = static_cast<double>(n - prev);
    return c_.Send(std::move(e));
  }
  const metricEntity& entity() const { return e_; }

 private:
  std::atomic<int64_t> n_{0};
  std::atomic<int64_t> m_{0};
  const metricEntity e_;
  metricCache& c_;
};

class timerImpl : public Timer {
 public:
  static constexpr int kShards = 16;

  timerImpl(metricEntity e, metricCache& c) : e_(std::move(e)), c_(c) {}

  void Add(double v) override {
    int64_t n = n_.fetch_add(1, std::memory_order_acq_rel) + 1;
    float64s& s = shards_[static_cast<size_t>(n % kShards)];
    std::vector<double> full;
    {
      std::lock_guard lock(s.mu);
      if (s.vs.capacity() == 0) s.vs.reserve(kBatchSize);
      s.vs.push_back(v);
      if (s.vs.size() >= kBatchSize) {
        full.reserve(kBatchSize);
        full.assign(s.vs.begin(), s.vs.end());
        s.vs.clear();
      }
    }
    if (!full.empty()) {
      if (convoy::Error err = sendff(full)) env::StdLog(convoy::Sprintf("[ERROR] basekit/metrics: send err: %s", err));
    }
  }
  void AddDuration(convoy::Duration d) override { Add(static_cast<double>(d.count())); }
  int64_t Count() override { return n_.load(std::memory_order_acquire); }

  convoy::Error Flush() override {
    int64_t n = n_.load(std::memory_order_acquire);
    if (n == m_.load(std::memory_order_acquire)) return {};
    m_.store(n, std::memory_order_release);
    std::vector<double> gathered;
    gathered.reserve(2 * kBatchSize);
    for (auto& s : shards_) {
      {
        std::lock_guard lock(s.mu);
        gathered.insert(gathered.end(), s.vs.begin(), s.vs.end());
        s.vs.clear();
      }
      if (gathered.size() >= kBatchSize) {
        if (convoy::Error err = sendff(gathered)) return err;
        gathered.clear();
      }
    }
    return sendff(gathered);
  }
  const metricEntity& entity() const { return e_; }

 private:
  struct float64s {
    std::mutex mu;
    std::vector<double> vs;
  };

  convoy::Error sendff(const std::vector<double>& vs) {
    if (vs.size() < 100) {
      for (double v : vs) {
        metricEntity e = e_;
        e.v = v;
        if (convoy::Error err = c_.Send(std::move(e))) return err;
      }
      return {};
    }
    BatchPtr b = mesPoolGet();
    for (double v : vs) {
      b->push_back(e_);
      b->back().v = v;
    }
    return c_.send(std::move(b));
  }

  std::atomic<int64_t> n_{0};
  std::atomic<int64_t> m_{0};
  std::array<float64s, kShards> shards_;
  const metricEntity e_;
  metricCache& c_;
};

std::string handleName(const Counter& c) {
  auto* impl = dynamic_cast<const counterImpl*>(&c);
  return impl ? impl->entity().name : std::string();
}

std::string handleName(const Timer& t) {
  auto* impl = dynamic_cast<const timerImpl*>(&t);
  return impl ? impl->entity().name : std::string();
}

namespace {

convoy::Error verifyNameAndTags(std::string_view name, const std::vector<T>& tags) {
  if (!isValidString(name)) return ErrMetricsName;
  for (size_t i = 0; i < tags.size(); i++) {
    if (!isValidString(tags[i].Name)) return ErrMetricsTagName;
    if (!isValidString(tags[i].Value)) return ErrMetricsTagValue;
    for (size_t j = 0; j < i; j++) {
      if (tags[j].Name == tags[i].Name) return ErrDuplicatedTag;
    }
  }
  return {};
}

template <typename Impl, typename H>
bool sameKey(const std::vector<std::shared_ptr<H>>& list, const metricEntityKey& key) {
  for (const auto& h : list) {
    auto* impl = dynamic_cast<const Impl*>(h.get());
    if (impl && impl->entity().Key() == key) return true;
  }
  return false;
}

}  // namespace

template <typename H>
convoy::Result<std::shared_ptr<H>> MetricsClientV2::registerHandle(metricsType mt, std::string_view name,
                                                                   const std::vector<T>& tags) {
  CONVOY_TRY(verifyNameAndTags(name, tags));
  metricEntity e = MakeMetricEntity(t_, mt, prefix_, std::string(name), 0, 0, tags);
  std::unique_lock lock(mu_);
  if constexpr (std::is_same_v<H, Counter>) {
    if (sameKey<counterImpl>(counters_, e.Key())) return convoy::Unexpected(ErrDuplicatedName);
    auto h = std::make_shared<counterImpl>(std::move(e), c_);
    counters_.push_back(h);
    return std::shared_ptr<Counter>(h);
  } else {
    if (sameKey<timerImpl>(timers_, e.Key())) return convoy::Unexpected(ErrDuplicatedName);
    auto h = std::make_shared<timerImpl>(std::move(e), c_);
    timers_.push_back(h);
    return std::shared_ptr<Timer>(h);
  }
}

convoy::Result<std::shared_ptr<Counter>> MetricsClientV2::RegisterCounter(std::string_view name,
                                                                          const std::vector<T>& tags) {
  return registerHandle<Counter>(kCounter, name, tags);
}

convoy::Result<std::shared_ptr<Counter>> MetricsClientV2::RegisterRateCounter(std::string_view name,
                                                                              const std::vector<T>& tags) {
  return registerHandle<Counter>(kRateCounter, name, tags);
}

convoy::Result<std::shared_ptr<Timer>> MetricsClientV2::RegisterTimer(std::string_view name,
                                                                      const std::vector<T>& tags) {
  return registerHandle<Timer>(kTimer, name, tags);
}

}  // namespace metrics
