// The sliding windows of a breaker: a plain one and one whose success
// counters are sharded per processor.
#include <memory>
#include <mutex>

#include "lib/basekit/breaker.h"
#include "lib/basekit/runtimex.h"

namespace basekit::circuitbreak::detail {

namespace {

const convoy::Error& errTooFewBuckets() {
  static const convoy::Error e = convoy::Error::New("BucketNums can't be less than 100");
  return e;
}

int64_t unixNanos(convoy::Clock& c) { return c.Now().time_since_epoch().count(); }

// A counter spread over one cache line per processor; its value is the sum.
class PerPCounter {
 public:
  PerPCounter() : shards_(new Shard[static_cast<size_t>(ProcessorCount())]), n_(ProcessorCount()) {}
  void Add(int64_t v) { shards_[Pid() % n_].v.fetch_add(v, std::memory_order_relaxed); }
  int64_t Get() const {
    int64_t sum = 0;
    for (int i = 0; i < n_; i++) sum += shards_[i].v.load(std::memory_order_relaxed);
    return sum;
  }
  void Zero() {
    for (int i = 0; i < n_; i++) shards_[i].v.store(0, std::memory_order_relaxed);
  }

 private:
  struct alignas(64) Shard {
    std::atomic<int64_t> v{0};
  };
  std::unique_ptr<Shard[]> shards_;
  int n_;
};

struct PlainSuccess {
  std::atomic<int64_t> v{0};
  void Add(int64_t d) { v.fetch_add(d, std::memory_order_relaxed); }
  int64_t Get() const { return v.load(std::memory_order_relaxed); }
  void Zero() { v.store(0, std::memory_order_relaxed); }
};

// One window shape for both kinds; `Success` is the success counter type of
// a bucket and of the running total.
template <typename Success>
class Window final : public WindowMetricer {
 public:
  Window(int32_t bucketNums, convoy::Clock& clock)
      : buckets_(new Bucket[static_cast<size_t>(bucketNums)]), bucketNums_(bucketNums), clock_(clock) {}

  void Succeed() override {
    Bucket* b;
    {
      auto r = rw_.RLocker();
      std::lock_guard lk(r);
      b = &buckets_[latest_];
      errStart_.store(0);
      conseErr_.store(0);
      allSuccess_.Add(1);
    }
    b->success.Add(1);
  }
  void Fail() override { recordError(false); }
  void Timeout() override { recordError(true); }

  void tick() override {
    std::lock_guard lk(rw_);
    if (inWindow_ == bucketNums_) {
      Bucket& old = buckets_[oldest_];
      allSuccess_.Add(-old.success.Get());
      allFailure_.fetch_sub(old.failure.load());
      allTimeout_.fetch_sub(old.timeout.load());
      if (++oldest_ >= bucketNums_) oldest_ = 0;
    } else {
      inWindow_++;
    }
    if (++latest_ >= bucketNums_) latest_ = 0;
    buckets_[latest_].zero();
  }

  void Reset() override {
    std::lock_guard lk(rw_);
    oldest_ = 0;
    latest_ = 0;
    inWindow_ = 1;
    conseErr_.store(0);
    errStart_.store(0);
    allSuccess_.Zero();
    allFailure_.store(0);
    allTimeout_.store(0);
    buckets_[0].zero();
  }

  int64_t Successes() const override { return allSuccess_.Get(); }
  int64_t Failures() const override { return allFailure_.load(); }
  int64_t Timeouts() const override { return allTimeout_.load(); }
  circuitbreak::Counts Counts() const override { return {Successes(), Failures(), Timeouts()}; }
  int64_t Samples() const override { return Successes() + Failures() + Timeouts(); }
  double ErrorRate() const override {
    int64_t s = Successes(), f = Failures(), t = Timeouts();
    int64_t samples = s + f + t;
    return samples == 0 ? 0.0 : static_cast<double>(f + t) / static_cast<double>(samples);
  }
  int64_t ConseErrors() const override { return conseErr_.load(); }
  convoy::Duration ConseTime() const override {
    int64_t start = errStart_.load();
    if (start == 0) return convoy::Duration::zero();  // no run of errors under way
    return convoy::Duration(unixNanos(clock_) - start);
  }

 private:
  struct Bucket {
    Success success;
    std::atomic<int64_t> failure{0};
    std::atomic<int64_t> timeout{0};
    void zero() {
      success.Zero();
      failure.store(0);
      timeout.store(0);
    }
  };

  void recordError(bool isTimeout) {
    Bucket* b;
    {
      std::lock_guard lk(rw_);
      b = &buckets_[latest_];
      conseErr_.fetch_add(1);
      (isTimeout ? allTimeout_ : allFailure_).fetch_add(1);
      if (errStart_.load() == 0) errStart_.store(unixNanos(clock_));
    }
    (isTimeout ? b->timeout : b->failure).fetch_add(1);
  }

  mutable RWMutex rw_;
  int32_t oldest_ = 0;
  int32_t latest_ = 0;
  std::unique_ptr<Bucket[]> buckets_;  // never moved: recorders add after unlocking
  const int32_t bucketNums_;
  int32_t inWindow_ = 1;
  Success allSuccess_;
  std::atomic<int64_t> allFailure_{0};
  std::atomic<int64_t> allTimeout_{0};
  std::atomic<int64_t> errStart_{0};
  std::atomic<int64_t> conseErr_{0};
  convoy::Clock& clock_;
};

}  // namespace

convoy::Result<std::shared_ptr<WindowMetricer>> newWindowWithOptions(convoy::Duration, int32_t bucketNums,
                                                                     convoy::Clock& clock) {
  if (bucketNums < kDefaultBucketNums) return convoy::Unexpected(errTooFewBuckets());
  return std::make_shared<Window<PlainSuccess>>(bucketNums, clock);
}

convoy::Result<std::shared_ptr<WindowMetricer>> newPerPWindowWithOptions(convoy::Duration, int32_t bucketNums,
                                                                         convoy::Clock& clock) {
  if (bucketNums < kDefaultBucketNums) return convoy::Unexpected(errTooFewBuckets());
  return std::make_shared<Window<PerPCounter>>(bucketNums, clock);
}

}  // namespace basekit::circuitbreak::detail
