#include "lib/metrics/channel_pool.h"

#include "lib/platform/format.h"
#include "lib/platform/select.h"

namespace metrics::pool {

const convoy::Error ErrInvalidCapacity = convoy::Error::New("invalid capacity settings");
const convoy::Error ErrInvalidFactory = convoy::Error::New("invalid factory func settings");
const convoy::Error ErrInvalidClose = convoy::Error::New("invalid close func settings");
const convoy::Error ErrClosed = convoy::Error::New("pool is closed");
const convoy::Error ErrNilConn = convoy::Error::New("connection is nil. rejecting");
const convoy::Error ErrMaxActiveConnReached = convoy::Error::New("MaxActiveConnReached");

channelPool::channelPool(const ChannelPoolConfig& cfg)
    : conns_(convoy::Chan<ConnPtr>(static_cast<size_t>(cfg.MaxIdle))),
      factory_(cfg.Factory),
      close_(cfg.Close),
      ping_(cfg.Ping),
      idleTimeout_(cfg.IdleTimeout),
      lifeTime_(cfg.LifeTime),
      maxActive_(cfg.MaxCap),
      openingConns_(cfg.InitialCap),
      lifeCounter_(cfg.LifeCounter),
      clock_(cfg.clock ? cfg.clock : &convoy::RealClock()) {}

channelPool::~channelPool() { Release(); }

convoy::Result<std::unique_ptr<Pool>> NewChannelPool(const ChannelPoolConfig& cfg) {
  if (cfg.InitialCap < 0 || cfg.InitialCap > cfg.MaxIdle) return convoy::Unexpected(ErrInvalidCapacity);
  if (!cfg.Factory) return convoy::Unexpected(ErrInvalidFactory);
  if (!cfg.Close) return convoy::Unexpected(ErrInvalidClose);
  auto p = std::make_unique<channelPool>(cfg);
  for (int i = 0; i < cfg.InitialCap; i++) {
    auto c = cfg.Factory();
    if (!c) {
      p->Release();
      return convoy::Unexpected(convoy::Errorf("factory is not able to fill the pool: %s", c.error()));
    }
    (void)p->conns_->TrySend(std::make_shared<idleConn>(*c, p.get(), p->clock_->Now(), 0));
  }
  return std::unique_ptr<Pool>(std::move(p));
}

void channelPool::signalStatusChanged() {
  if (statusChangedSignal_) {
    statusChangedSignal_->Close();
    statusChangedSignal_.reset();
  }
}

bool channelPool::usable(const std::shared_ptr<idleConn>& c) {
  convoy::TimePoint now = clock_->Now();
  bool bad = (idleTimeout_ > convoy::Duration::zero() && c->t + idleTimeout_ < now) ||
             (lifeTime_ > convoy::Duration::zero() && c->born + lifeTime_ < now);
  if (!bad && ping_) bad = static_cast<bool>(Ping(c));
  if (bad) {
    (void)Close(c);
    return false;
  }
  c->counter++;
  return true;
}

convoy::Result<ConnPtr> channelPool::Get() {
  for (;;) {
    std::optional<convoy::Chan<ConnPtr>> q;
    {
      std::lock_guard lock(mu_);
      q = conns_;
    }
    if (!q) return convoy::Unexpected(ErrClosed);
    ConnPtr got;
    if (auto r = q->TryRecv()) {
      got = std::move(*r);
    } else if (r.error() == convoy::ErrChanClosed) {
      return convoy::Unexpected(ErrClosed);
    } else {
      std::unique_lock lock(mu_);
      if (openingConns_.load() < maxActive_.load()) {
        if (!factory_) return convoy::Unexpected(ErrClosed);
        auto c = factory_();
        if (!c) return convoy::Unexpected(c.error());
        auto w = std::make_shared<idleConn>(*c, this, clock_->Now(), 1);
        openingConns_.fetch_add(1);
        return ConnPtr(w);
      }
      if (!statusChangedSignal_) statusChangedSignal_ = convoy::Chan<int>(0);
      convoy::Chan<int> sig = *statusChangedSignal_;
      lock.unlock();
      convoy::Select sel;
      std::optional<ConnPtr> idle;
      const int kIdle = sel.Recv(*q, &idle);
      sel.Recv(sig);
      auto fired = sel.Wait(convoy::Background());
      if (!fired || *fired != kIdle) continue;
      if (!idle) return convoy::Unexpected(ErrClosed);
      got = std::move(*idle);
    }
    auto w = std::dynamic_pointer_cast<idleConn>(got);
    if (w && usable(w)) return got;
  }
}

convoy::Error channelPool::Put(const ConnPtr& c) {
  if (!c) return ErrNilConn;
  std::unique_lock lock(mu_);
  if (!conns_) {
    // Released: nothing will hand this connection out again, so it is closed
    // here rather than left open.
    auto closeFn = releasedClose_;
    lock.unlock();
    if (closeFn) (void)closeFn(c);
    return {};
  }
  auto w = std::dynamic_pointer_cast<idleConn>(c);
  if (w && w->owner == this) {
    w->t = clock_->Now();
  } else {
    w = std::make_shared<idleConn>(c, this, clock_->Now(), 0);
  }
  if (lifeCounter_ > 0 && w->counter >= lifeCounter_) {
    lock.unlock();
    return Close(w);
  }
  if (conns_->TrySend(ConnPtr(w))) {
    lock.unlock();
    return Close(w);
  }
  return {};
}

convoy::Error channelPool::Close(const ConnPtr& c) {
  if (!c) return ErrNilConn;
  std::lock_guard lock(mu_);
  if (!close_) return {};
  openingConns_.fetch_sub(1);
  signalStatusChanged();
  return close_(c);
}

convoy::Error channelPool::Ping(const ConnPtr& c) {
  if (!c) return ErrNilConn;
  return ping_ ? ping_(c) : convoy::Error();
}

void channelPool::Release() {
  std::optional<convoy::Chan<ConnPtr>> q;
  std::function<convoy::Error(const ConnPtr&)> closeFn;
  {
    std::lock_guard lock(mu_);
    if (!conns_) return;
    q = std::move(conns_);
    conns_.reset();
    factory_ = nullptr;
    ping_ = nullptr;
    closeFn = std::move(close_);
    close_ = nullptr;
    releasedClose_ = closeFn;
    signalStatusChanged();
  }
  q->Close();
  for (;;) {
    auto r = q->TryRecv();
    if (!r) break;
    if (closeFn) (void)closeFn(*r);
  }
}

int channelPool::Len() const {
  std::lock_guard lock(mu_);
  return conns_ ? static_cast<int>(conns_->Len()) : 0;
}

convoy::Error channelPool::SetMaxCap(int maxCap) {
  int32_t old = maxActive_.exchange(maxCap);
  if (old < maxCap) {
    std::lock_guard lock(mu_);
    signalStatusChanged();
  }
  return {};
}

}  // namespace metrics::pool
