// Connection and request-rate limiters of a server: a counter against a
// maximum, a token bucket refilled once per interval, pass-through limiters
// that admit everything, the limit settings and a wrapper through which a
// running server's limits change.
//
//   auto conns = NewConnectionLimiter(100);
//   auto qps = NewQPSLimiter(std::chrono::milliseconds(100), 1000);   // 100 tokens a tick
//   if (!qps->Acquire(ctx)) ... refuse ...
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include "lib/platform/clock.h"
#include "lib/platform/context.h"

namespace brisk::limiter {

class Updater;

struct Option {
  int MaxConnections = 0;
  int MaxQPS = 0;
  std::function<void(std::shared_ptr<Updater>)> UpdateControl;
  bool Valid() const { return MaxConnections > 0 || MaxQPS > 0; }
};

class Updater {
 public:
  virtual ~Updater() = default;
  virtual bool UpdateLimit(const Option* opt) = 0;
};

class Updatable {
 public:
  virtual ~Updatable() = default;
  virtual void UpdateLimit(int limit) = 0;
};

class ConcurrencyLimiter {
 public:
  virtual ~ConcurrencyLimiter() = default;
  virtual bool Acquire(const convoy::Context& ctx) = 0;
  virtual void Release(const convoy::Context& ctx) = 0;
  virtual std::pair<int, int> Status(const convoy::Context& ctx) = 0;  // limit, counted
};

class RateLimiter {
 public:
  virtual ~RateLimiter() = default;
  virtual bool Acquire(const convoy::Context& ctx) = 0;
  virtual std::tuple<int, int, convoy::Duration> Status(const convoy::Context& ctx) = 0;  // limit, tokens, interval
};

class LimitReporter {
 public:
  virtual ~LimitReporter() = default;
  virtual void ConnOverloadReport() = 0;
  virtual void QPSOverloadReport() = 0;
};

class ConnectionLimiter final : public ConcurrencyLimiter, public Updatable {
 public:
  explicit ConnectionLimiter(int lim) : lim_(lim) {}
  bool Acquire(const convoy::Context&) override { return curr_.fetch_add(1) + 1 <= lim_.load(); }
  void Release(const convoy::Context&) override { curr_.fetch_sub(1); }
  std::pair<int, int> Status(const convoy::Context&) override { return {lim_.load(), curr_.load()}; }
  void UpdateLimit(int limit) override { lim_.store(limit); }

 private:
  std::atomic<int32_t> lim_;
  std::atomic<int32_t> curr_{0};
};

std::shared_ptr<ConnectionLimiter> NewConnectionLimiter(int limit);

// A token bucket; its refill thread ends with the limiter.
class QPSLimiter final : public RateLimiter, public Updatable {
 public:
  QPSLimiter(convoy::Duration interval, int limit);
  ~QPSLimiter() override;
  bool Acquire(const convoy::Context& ctx) override;
  std::tuple<int, int, convoy::Duration> Status(const convoy::Context& ctx) override;
  void UpdateLimit(int limit) override;
  void UpdateQPSLimit(convoy::Duration interval, int limit);
  // One refill step, as the ticker does it.
  void updateToken();

 private:
  void startRefill();
  void stopRefill();

  std::atomic<int32_t> limit_;
  std::atomic<int32_t> tokens_;
  std::atomic<int64_t> intervalNs_;
  std::atomic<int32_t> once_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::jthread refill_;
};

std::shared_ptr<QPSLimiter> NewQPSLimiter(convoy::Duration interval, int limit);

class DummyConcurrencyLimiter final : public ConcurrencyLimiter {
 public:
  bool Acquire(const convoy::Context&) override { return true; }
  void Release(const convoy::Context&) override {}
  std::pair<int, int> Status(const convoy::Context&) override { return {0, 0}; }
};

class DummyRateLimiter final : public RateLimiter {
 public:
  bool Acquire(const convoy::Context&) override { return true; }
  std::tuple<int, int, convoy::Duration> Status(const convoy::Context&) override { return {0, 0, {}}; }
};

std::shared_ptr<Updater> NewLimiterWrapper(std::shared_ptr<ConcurrencyLimiter> conLimit,
                                           std::shared_ptr<RateLimiter> qpsLimit);

// The share of the limit for one interval (the interval capped at 1 s).
int32_t calcOnce(convoy::Duration interval, int limit);

}  // namespace brisk::limiter
