#include "lib/basekit/breaker.h"

#include <cmath>
#include <mutex>

#include "lib/basekit/hostpool.h"

namespace basekit::circuitbreak {

std::string String(State s) {
  switch (s) {
    case State::Open: return "OPEN";
    case State::HalfOpen: return "HALFOPEN";
    case State::Closed: return "CLOSED";
  }
  return "INVALID";
}

TripFunc RateTripFunc(double rate, int64_t minSamples) {
  return [rate, minSamples](const Metricer& m) {
    if (m.Samples() < minSamples) return false;
    double r = m.ErrorRate();
    return !std::isnan(r) && r >= rate;
  };
}

namespace detail {

convoy::Result<std::shared_ptr<BreakerImpl>> newBreaker(Options opts) {
  if (!opts.Now) opts.Now = &convoy::RealClock();
  if (opts.BucketTime <= convoy::Duration::zero()) opts.BucketTime = kDefaultBucketTime;
  if (opts.BucketNums <= 0) opts.BucketNums = kDefaultBucketNums;
  if (opts.CoolingTimeout <= convoy::Duration::zero()) opts.CoolingTimeout = kDefaultCoolingTimeout;
  if (opts.DetectTimeout <= convoy::Duration::zero()) opts.DetectTimeout = kDefaultDetectTimeout;
  if (opts.HalfOpenSuccesses <= 0) opts.HalfOpenSuccesses = kDefaultHalfOpenSuccesses;
  auto window = opts.EnableShardP ? newPerPWindowWithOptions(opts.BucketTime, opts.BucketNums, *opts.Now)
                                  : newWindowWithOptions(opts.BucketTime, opts.BucketNums, *opts.Now);
  if (!window) return convoy::Unexpected(window.error());
  return std::make_shared<BreakerImpl>(std::move(opts), std::move(*window));
}

BreakerImpl::BreakerImpl(Options opts, std::shared_ptr<WindowMetricer> window)
    : metricer_(std::move(window)), options_(std::move(opts)), now_(*options_.Now) {}

void BreakerImpl::onStateChange(circuitbreak::State from, circuitbreak::State to) {
  if (!options_.BreakerStateChangeHandler) return;
  // The handler holds the window alive, not the breaker.
  hostpool::Host([h = options_.BreakerStateChangeHandler, from, to, m = metricer_] { h(from, to, *m); });
}

bool BreakerImpl::IsAllowed() {
  auto r = rw_.RLocker();
  std::unique_lock rl(r);
  switch (state_.load()) {
    case circuitbreak::State::Closed:
      return true;
    case circuitbreak::State::Open: {
      convoy::TimePoint now = now_.Now();
      if (openTime_ + options_.CoolingTimeout > now) return false;
      rl.unlock();
      std::lock_guard wl(rw_);
      if (state_.load() != circuitbreak::State::Open) return false;
      onStateChange(circuitbreak::State::Open, circuitbreak::State::HalfOpen);
      state_.store(circuitbreak::State::HalfOpen);
      halfopenSuccess_.store(0);
      lastRetryTime_ = now;
      return true;
    }
    case circuitbreak::State::HalfOpen: {
      convoy::TimePoint now = now_.Now();
      if (lastRetryTime_ + options_.DetectTimeout > now) return false;
      rl.unlock();
      std::lock_guard wl(rw_);
      circuitbreak::State s = state_.load();
      if (s == circuitbreak::State::HalfOpen) lastRetryTime_ = now;
      return s != circuitbreak::State::Open;
    }
  }
  return false;
}

void BreakerImpl::Succeed() {
  auto r = rw_.RLocker();
  std::unique_lock rl(r);
  switch (state_.load()) {
    case circuitbreak::State::Closed:
      metricer_->Succeed();
      return;
    case circuitbreak::State::Open:
      return;
    case circuitbreak::State::HalfOpen: {
      rl.unlock();
      std::lock_guard wl(rw_);
      if (state_.load() != circuitbreak::State::HalfOpen) return;
      if (halfopenSuccess_.fetch_add(1) + 1 >= options_.HalfOpenSuccesses) {
        onStateChange(circuitbreak::State::HalfOpen, circuitbreak::State::Closed);
        metricer_->Reset();
        state_.store(circuitbreak::State::Closed);
      }
      return;
    }
  }
}

bool BreakerImpl::shouldTrip(const TripFunc& trip) {
  if (!trip) return false;
  try {
    return trip(*metricer_);
  } catch (...) {
    return false;  // a failing trip function never opens the breaker
  }
}

void BreakerImpl::error(bool isTimeout, const TripFunc& trip) {
  auto r = rw_.RLocker();
  std::unique_lock rl(r);
  if (isTimeout) {
    metricer_->Timeout();
  } else {
    metricer_->Fail();
  }
  switch (state_.load()) {
    case circuitbreak::State::Open:
      return;
    case circuitbreak::State::HalfOpen: {
      rl.unlock();
      std::lock_guard wl(rw_);
      if (state_.load() != circuitbreak::State::HalfOpen) return;
      onStateChange(circuitbreak::State::HalfOpen, circuitbreak::State::Open);
      openTime_ = now_.Now();
      state_.store(circuitbreak::State::Open);
      return;
    }
    case circuitbreak::State::Closed: {
      if (!shouldTrip(trip)) return;
      rl.unlock();
      std::lock_guard wl(rw_);
      if (state_.load() != circuitbreak::State::Closed) return;
      onStateChange(circuitbreak::State::Closed, circuitbreak::State::Open);
      openTime_ = now_.Now();
      state_.store(circuitbreak::State::Open);
      return;
    }
  }
}

void BreakerImpl::Reset() {
  std::lock_guard wl(rw_);
  metricer_->Reset();
  state_.store(circuitbreak::State::Closed);
}

}  // namespace detail
}  // namespace basekit::circuitbreak
