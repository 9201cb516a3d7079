// A pool of connections to one endpoint: a bounded queue of idle connections,
// a cap on connections open at once, and checks that retire idle, old,
// over-used or dead connections before they are handed out again. Callers
// supply the functions that open, close and test a connection.
//
//   auto p = pool::NewChannelPool({.InitialCap = 0, .MaxCap = 4, .MaxIdle = 4,
//                                  .Factory = dial, .Close = [](const pool::ConnPtr& c) { return c->Close(); },
//                                  .IdleTimeout = std::chrono::minutes(10)});
//   CONVOY_ASSIGN_OR_RETURN(pool::ConnPtr c, (*p)->Get());
//   c->Write(datagram);
//   (*p)->Put(c);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "lib/platform/chan.h"
#include "lib/platform/clock.h"
#include "lib/platform/error.h"

namespace metrics::pool {

extern const convoy::Error ErrInvalidCapacity;  // "invalid capacity settings"
extern const convoy::Error ErrInvalidFactory;   // "invalid factory func settings"
extern const convoy::Error ErrInvalidClose;     // "invalid close func settings"
extern const convoy::Error ErrClosed;           // "pool is closed"
extern const convoy::Error ErrNilConn;          // "connection is nil. rejecting"
extern const convoy::Error ErrMaxActiveConnReached;  // "MaxActiveConnReached" (never returned: Get waits)

class Conn {
 public:
  virtual ~Conn() = default;
  virtual convoy::Result<size_t> Write(std::string_view b) = 0;
  virtual convoy::Result<size_t> Read(std::span<char> b) = 0;
  virtual convoy::Error Close() = 0;
};
using ConnPtr = std::shared_ptr<Conn>;

struct ChannelPoolConfig {
  int InitialCap = 0;
  int MaxCap = 0;
  int MaxIdle = 0;
  std::function<convoy::Result<ConnPtr>()> Factory;
  std::function<convoy::Error(const ConnPtr&)> Close;
  std::function<convoy::Error(const ConnPtr&)> Ping;  // optional
  convoy::Duration IdleTimeout{0};
  convoy::Duration LifeTime{0};
  uint32_t LifeCounter = 0;
  convoy::Clock* clock = nullptr;  // RealClock() when null
};

// How the pool keeps and hands out a connection; forwards to the wrapped one.
class idleConn : public Conn {
 public:
  idleConn(ConnPtr c, const void* owner, convoy::TimePoint now, uint32_t counter)
      : conn(std::move(c)), t(now), born(now), counter(counter), owner(owner) {}
  convoy::Result<size_t> Write(std::string_view b) override { return conn->Write(b); }
  convoy::Result<size_t> Read(std::span<char> b) override { return conn->Read(b); }
  convoy::Error Close() override { return conn->Close(); }

  ConnPtr conn;
  convoy::TimePoint t;
  convoy::TimePoint born;
  uint32_t counter;
  const void* owner;
};

class Pool {
 public:
  virtual ~Pool() = default;
  virtual convoy::Error Close(const ConnPtr& c) = 0;
  virtual convoy::Result<ConnPtr> Get() = 0;
  virtual int GetMaxCap() const = 0;
  virtual int Len() const = 0;
  virtual int Opening() const = 0;
  virtual convoy::Error Put(const ConnPtr& c) = 0;
  virtual void Release() = 0;
  virtual convoy::Error SetMaxCap(int maxCap) = 0;
};

class channelPool : public Pool {
 public:
  explicit channelPool(const ChannelPoolConfig& cfg);
  ~channelPool() override;

  convoy::Error Close(const ConnPtr& c) override;
  convoy::Result<ConnPtr> Get() override;
  int GetMaxCap() const override { return maxActive_.load(); }
  int Len() const override;
  int Opening() const override { return openingConns_.load(); }
  convoy::Error Put(const ConnPtr& c) override;
  void Release() override;
  convoy::Error SetMaxCap(int maxCap) override;
  convoy::Error Ping(const ConnPtr& c);

 private:
  friend convoy::Result<std::unique_ptr<Pool>> NewChannelPool(const ChannelPoolConfig& cfg);
  void signalStatusChanged();  // mu_ held
  // Whether an idle connection may be handed out; retires it otherwise.
  bool usable(const std::shared_ptr<idleConn>& c);

  mutable std::mutex mu_;
  std::optional<convoy::Chan<ConnPtr>> conns_;
  std::function<convoy::Result<ConnPtr>()> factory_;
  std::function<convoy::Error(const ConnPtr&)> close_;
  std::function<convoy::Error(const ConnPtr&)> ping_;
  std::function<convoy::Error(const ConnPtr&)> releasedClose_;
  convoy::Duration idleTimeout_, lifeTime_;
  std::atomic<int32_t> maxActive_;
  std::atomic<int32_t> openingConns_;
  std::optional<convoy::Chan<int>> statusChangedSignal_;
  uint32_t lifeCounter_;
  convoy::Clock* clock_;
};

convoy::Result<std::unique_ptr<Pool>> NewChannelPool(const ChannelPoolConfig& cfg);

}  // namespace metrics::pool
