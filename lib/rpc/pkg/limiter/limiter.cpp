#include "lib/rpc/pkg/limiter/limiter.h"

#include <algorithm>

namespace brisk::limiter {

int32_t calcOnce(convoy::Duration interval, int limit) {
  interval = std::min<convoy::Duration>(interval, std::chrono::seconds(1));
  if (interval <= convoy::Duration::zero()) return 0;
  double perSecond = std::chrono::duration<double>(std::chrono::seconds(1)) / std::chrono::duration<double>(interval);
  double share = double(limit) / perSecond;
  auto v = int32_t(share);
  return v < 0 ? 0 : v;
}

std::shared_ptr<ConnectionLimiter> NewConnectionLimiter(int limit) { return std::make_shared<ConnectionLimiter>(limit); }

QPSLimiter::QPSLimiter(convoy::Duration interval, int limit)
    : limit_(limit), tokens_(calcOnce(interval, limit)), intervalNs_(interval.count()), once_(calcOnce(interval, limit)) {
  startRefill();
}

QPSLimiter::~QPSLimiter() { stopRefill(); }

void QPSLimiter::startRefill() {
  {
    std::lock_guard lock(mu_);
    stop_ = false;
  }
  convoy::Duration interval{intervalNs_.load()};
  refill_ = std::jthread([this, interval] {
    std::unique_lock lock(mu_);
    auto next = std::chrono::steady_clock::now() + interval;
    while (!cv_.wait_until(lock, next, [this] { return stop_; })) {
      lock.unlock();
      updateToken();
      lock.lock();
      next += interval;
    }
  });
}

void QPSLimiter::stopRefill() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (refill_.joinable()) refill_.join();
}

void QPSLimiter::updateToken() {
  int32_t limit = limit_.load(), tokens = tokens_.load(), once = once_.load();
  if (tokens > limit) return;
  int32_t inc = limit - tokens;
  if (inc > once || inc < 0) inc = once;
  if (tokens_.fetch_add(inc) + inc < once) tokens_.store(once);
}

bool QPSLimiter::Acquire(const convoy::Context&) {
  if (tokens_.load() <= 0) return false;
  return tokens_.fetch_sub(1) - 1 >= 0;
}

std::tuple<int, int, convoy::Duration> QPSLimiter::Status(const convoy::Context&) {
  return {limit_.load(), tokens_.load(), convoy::Duration(intervalNs_.load())};
}

void QPSLimiter::UpdateLimit(int limit) {
  int32_t once = calcOnce(convoy::Duration(intervalNs_.load()), limit);
  limit_.store(limit);
  once_.store(once);
  if (tokens_.load() > once) tokens_.store(once);
}

void QPSLimiter::UpdateQPSLimit(convoy::Duration interval, int limit) {
  int32_t once = calcOnce(interval, limit);
  limit_.store(limit);
  once_.store(once);
  if (tokens_.load() > once) tokens_.store(once);
  if (interval.count() != intervalNs_.load()) {
    stopRefill();
    intervalNs_.store(interval.count());
    startRefill();
  }
}

std::shared_ptr<QPSLimiter> NewQPSLimiter(convoy::Duration interval, int limit) {
  return std::make_shared<QPSLimiter>(interval, limit);
}

namespace {
class limitWrapper final : public Updater {
 public:
  limitWrapper(std::shared_ptr<ConcurrencyLimiter> c, std::shared_ptr<RateLimiter> q)
      : conLimit_(std::move(c)), qpsLimit_(std::move(q)) {}
  bool UpdateLimit(const Option* opt) override {
    if (opt == nullptr) return false;
    bool updated = false;
    if (auto* u = dynamic_cast<Updatable*>(conLimit_.get())) {
      u->UpdateLimit(opt->MaxConnections);
      updated = true;
    }
    if (auto* u = dynamic_cast<Updatable*>(qpsLimit_.get())) {
      u->UpdateLimit(opt->MaxQPS);
      updated = true;
    }
    return updated;
  }

 private:
  std::shared_ptr<ConcurrencyLimiter> conLimit_;
  std::shared_ptr<RateLimiter> qpsLimit_;
};
}  // namespace

std::shared_ptr<Updater> NewLimiterWrapper(std::shared_ptr<ConcurrencyLimiter> conLimit,
                                           std::shared_ptr<RateLimiter> qpsLimit) {
  return std::make_shared<limitWrapper>(std::move(conLimit), std::move(qpsLimit));
}

}  // namespace brisk::limiter
