// Circuit breakers: a breaker counts call outcomes in a sliding window of
// time buckets, opens when its trip function says so, refuses calls for a
// cooling time, then lets single probes through and closes after enough
// probe successes. Breakers are made and their windows advanced by a Panel.
//
//   if (!panel->IsAllowed(key)) return ErrBreakerOpen;
//   auto err = call();
//   err ? panel->Fail(key) : panel->Succeed(key);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/basekit/rwmutex.h"
#include "lib/platform/clock.h"
#include "lib/platform/error.h"

namespace basekit::circuitbreak {

enum class State : int32_t { Open = 0, HalfOpen = 1, Closed = 2 };

// "OPEN", "HALFOPEN", "CLOSED", or "INVALID" for any other value.
std::string String(State s);

struct Counts {
  int64_t successes = 0;
  int64_t failures = 0;
  int64_t timeouts = 0;
  bool operator==(const Counts&) const = default;
};

// The read-only view of a breaker's window.
class Metricer {
 public:
  virtual ~Metricer() = default;
  // Failures and timeouts since the last success.
  virtual int64_t ConseErrors() const = 0;
  // How long the current run of errors has lasted; 0 when none is under way.
  virtual convoy::Duration ConseTime() const = 0;
  virtual circuitbreak::Counts Counts() const = 0;
  // (failures + timeouts) / samples; 0 without samples.
  virtual double ErrorRate() const = 0;
  virtual int64_t Failures() const = 0;
  virtual int64_t Samples() const = 0;
  virtual int64_t Successes() const = 0;
  virtual int64_t Timeouts() const = 0;
};

// True opens a closed breaker. Runs under the breaker's read lock: it may
// only read the Metricer it is given.
using TripFunc = std::function<bool(const Metricer&)>;
using TripFuncWithKey = std::function<TripFunc(const std::string& key)>;
// Runs on a background task of its own with the live window.
using BreakerStateChangeHandler = std::function<void(State oldState, State newState, const Metricer& m)>;

// Zero or negative numbers and a missing clock take the defaults.
struct Options {
  convoy::Duration BucketTime{0};       // 100 ms
  int32_t BucketNums = 0;               // 100; 1 to 99 is refused
  convoy::Duration CoolingTimeout{0};   // 5 s
  convoy::Duration DetectTimeout{0};    // 200 ms
  int32_t HalfOpenSuccesses = 0;        // 2
  TripFunc ShouldTrip;
  TripFuncWithKey ShouldTripWithKey;    // used by panels only
  circuitbreak::BreakerStateChangeHandler BreakerStateChangeHandler;
  bool EnableShardP = false;            // per-processor success counters
  convoy::Clock* Now = nullptr;         // the real clock
};

inline constexpr convoy::Duration kDefaultBucketTime = std::chrono::milliseconds(100);
inline constexpr int32_t kDefaultBucketNums = 100;
inline constexpr convoy::Duration kDefaultCoolingTimeout = std::chrono::seconds(5);
inline constexpr convoy::Duration kDefaultDetectTimeout = std::chrono::milliseconds(200);
inline constexpr int32_t kDefaultHalfOpenSuccesses = 2;

class Breaker {
 public:
  virtual ~Breaker() = default;
  virtual void Fail() = 0;
  virtual void FailWithTrip(TripFunc trip) = 0;
  virtual bool IsAllowed() = 0;
  virtual std::shared_ptr<const circuitbreak::Metricer> Metricer() const = 0;
  virtual void Reset() = 0;
  virtual circuitbreak::State State() const = 0;
  virtual void Succeed() = 0;
  virtual void Timeout() = 0;
  virtual void TimeoutWithTrip(TripFunc trip) = 0;
};

// Trips once there are at least `minSamples` samples and the error rate is
// at least `rate`.
TripFunc RateTripFunc(double rate, int64_t minSamples);

namespace detail {

// The window as the breaker drives it.
class WindowMetricer : public Metricer {
 public:
  virtual void Fail() = 0;
  virtual void Reset() = 0;
  virtual void Succeed() = 0;
  virtual void Timeout() = 0;
  // Advances the window by one bucket.
  virtual void tick() = 0;
};

convoy::Result<std::shared_ptr<WindowMetricer>> newWindowWithOptions(convoy::Duration bucketTime,
                                                                     int32_t bucketNums, convoy::Clock& clock);
convoy::Result<std::shared_ptr<WindowMetricer>> newPerPWindowWithOptions(convoy::Duration bucketTime,
                                                                         int32_t bucketNums, convoy::Clock& clock);

class BreakerImpl;

// Makes a breaker from options with the defaults filled in.
convoy::Result<std::shared_ptr<BreakerImpl>> newBreaker(Options opts);

class BreakerImpl final : public Breaker {
 public:
  BreakerImpl(Options opts, std::shared_ptr<WindowMetricer> window);

  void Fail() override { error(false, options_.ShouldTrip); }
  void FailWithTrip(TripFunc trip) override { error(false, trip); }
  bool IsAllowed() override;
  std::shared_ptr<const circuitbreak::Metricer> Metricer() const override { return metricer_; }
  void Reset() override;
  circuitbreak::State State() const override { return state_.load(); }
  void Succeed() override;
  void Timeout() override { error(true, options_.ShouldTrip); }
  void TimeoutWithTrip(TripFunc trip) override { error(true, trip); }

  WindowMetricer& window() { return *metricer_; }
  const Options& options() const { return options_; }

 private:
  void error(bool isTimeout, const TripFunc& trip);
  void onStateChange(circuitbreak::State from, circuitbreak::State to);
  bool shouldTrip(const TripFunc& trip);

  RWMutex rw_;
  std::shared_ptr<WindowMetricer> metricer_;
  std::atomic<circuitbreak::State> state_{circuitbreak::State::Closed};
  convoy::TimePoint openTime_{};
  convoy::TimePoint lastRetryTime_{};
  std::atomic<int32_t> halfopenSuccess_{0};
  Options options_;
  convoy::Clock& now_;
};

}  // namespace detail
}  // namespace basekit::circuitbreak
