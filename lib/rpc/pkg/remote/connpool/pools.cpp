#include "lib/rpc/pkg/remote/connpool/pools.h"

#include "lib/platform/clock.h"
#include "lib/platform/format.h"
#include "lib/rpc/pkg/utils/task_starter.h"
#include "lib/tidewheel/connection.h"

namespace brisk::remote::connpool {

namespace {

class dummyReporter final : public Reporter {
 public:
  void ConnFailed(ConnectionPoolType, const std::string&, const std::string&) override {}
  void ConnSucceed(ConnectionPoolType, const std::string&, const std::string&) override {}
  void ReuseSucceed(ConnectionPoolType, const std::string&, const std::string&) override {}
};

std::shared_mutex gReporterMu;
std::shared_ptr<Reporter>& commonReporter() {
  static auto* r = new std::shared_ptr<Reporter>(std::make_shared<dummyReporter>());
  return *r;
}

convoy::TimePoint now() { return convoy::RealClock().Now(); }

// A pooled connection: plain operations go straight to the raw connection.
class connWrapper : public tidewheel::Conn, public RawConn, public ActiveChecker {
 public:
  explicit connWrapper(ConnPtr raw) : raw_(std::move(raw)) {}
  convoy::Error Close() override { return raw_->Close(); }
  int Fd() const override { return raw_->Fd(); }
  std::optional<tidewheel::NetAddr> LocalAddr() const override { return raw_->LocalAddr(); }
  convoy::Result<size_t> Read(std::span<uint8_t> p) override { return raw_->Read(p); }
  std::optional<tidewheel::NetAddr> RemoteAddr() const override { return raw_->RemoteAddr(); }
  convoy::Error SetDeadline(convoy::TimePoint t) override { return raw_->SetDeadline(t); }
  convoy::Error SetReadDeadline(convoy::TimePoint t) override { return raw_->SetReadDeadline(t); }
  convoy::Error SetWriteDeadline(convoy::TimePoint t) override { return raw_->SetWriteDeadline(t); }
  convoy::Result<size_t> Write(std::span<const uint8_t> p) override { return raw_->Write(p); }
  ConnPtr GetRawConn() const override { return raw_; }

 protected:
  ConnPtr raw_;
};

}  // namespace

class longConn final : public connWrapper {
 public:
  longConn(ConnPtr raw, std::string address) : connWrapper(std::move(raw)), address(std::move(address)) {}
  bool IsActive() const override {
    if (auto* tc = dynamic_cast<tidewheel::Connection*>(raw_.get())) return tc->IsActive();
    if (auto* ac = dynamic_cast<ActiveChecker*>(raw_.get())) return ac->IsActive();
    return now() < deadline;
  }
  bool Expired() const { return now() > deadline; }
  convoy::TimePoint deadline{};
  const std::string address;
};

namespace {

class shortConn final : public connWrapper {
 public:
  using connWrapper::connWrapper;
  convoy::Error Close() override {
    if (closed_) return {};
    closed_ = true;
    return raw_->Close();
  }
  ConnPtr GetRawConn() const override { return closed_ ? nullptr : raw_; }
  bool IsActive() const override { return !closed_; }

 private:
  bool closed_ = false;
};

// One shared ticker per distinct idle time-out. The registry is destroyed at
// exit, which stops and joins the tickers of closed pools; the real clock
// their timers use is made first so that it outlives them.
struct TickerRegistry {
  std::mutex mu;
  std::map<convoy::Duration, std::shared_ptr<utils::SharedTicker>> tickers;
};

TickerRegistry& tickerRegistry() {
  (void)convoy::RealClock();
  static TickerRegistry r;
  return r;
}

std::shared_ptr<utils::SharedTicker> getSharedTicker(const std::shared_ptr<utils::TickerTask>& task,
                                                     convoy::Duration interval) {
  auto& reg = tickerRegistry();
  std::shared_ptr<utils::SharedTicker> t;
  {
    std::lock_guard lock(reg.mu);
    auto& slot = reg.tickers[interval];
    if (!slot) slot = std::make_shared<utils::SharedTicker>(interval);
    t = slot;
  }
  t->Add(task);
  return t;
}

}  // namespace

// The idle connections of one remote address.
struct LongPool::Peer {
  std::string service;
  std::string network, address;
  std::shared_ptr<utils::MaxCounter> globalIdle;
  int minIdle, maxIdle;
  convoy::Duration maxIdleTimeout;
  std::shared_mutex mu;
  std::vector<std::shared_ptr<longConn>> idle;  // oldest first

  // The most recently returned active connection; inactive ones met on the
  // way are closed. (connection or null, number dropped)
  std::pair<std::shared_ptr<longConn>, int> take() {
    std::unique_lock lock(mu);
    for (int i = int(idle.size()) - 1; i >= 0; --i) {
      if (idle[size_t(i)]->IsActive()) {
        auto c = idle[size_t(i)];
        int dropped = int(idle.size()) - i;
        for (size_t k = size_t(i) + 1; k < idle.size(); ++k) (void)idle[k]->Close();
        idle.resize(size_t(i));
        return {c, dropped};
      }
    }
    int n = int(idle.size());
    for (auto& c : idle) (void)c->Close();
    idle.clear();
    return {nullptr, n};
  }

  bool put(const std::shared_ptr<longConn>& c) {
    std::unique_lock lock(mu);
    if (int(idle.size()) >= maxIdle) return false;
    c->deadline = now() + maxIdleTimeout;
    idle.push_back(c);
    return true;
  }

  int evict() {
    std::unique_lock lock(mu);
    size_t n = 0;
    while (int(n) < int(idle.size()) - minIdle && idle[n]->Expired()) {
      (void)idle[n]->Close();
      ++n;
    }
    idle.erase(idle.begin(), idle.begin() + long(n));
    return int(n);
  }

  void close() {
    std::unique_lock lock(mu);
    for (auto& c : idle) (void)c->Close();
    globalIdle->DecN(int64_t(idle.size()));
    idle.clear();
  }
};

LongPool::LongPool(std::string service, discovery::IdleConfig cfg)
    : service_(std::move(service)),
      cfg_(cfg),
      globalIdle_(std::make_shared<utils::MaxCounter>(cfg.MaxIdleGlobal)),
      reporter_(std::make_shared<dummyReporter>()) {}

LongPool::~LongPool() = default;

std::shared_ptr<LongPool> NewLongPool(std::string service, discovery::IdleConfig cfg) {
  auto p = std::make_shared<LongPool>(std::move(service), cfg);
  p->ticker_ = getSharedTicker(p, cfg.MaxIdleTimeout);
  return p;
}

std::shared_ptr<LongPool::Peer> LongPool::getPeer(const std::string& network, const std::string& address,
                                                  bool create) {
  std::lock_guard lock(peersMu_);
  auto key = std::make_pair(network, address);
  auto it = peers_.find(key);
  if (it != peers_.end()) return it->second;
  if (!create) return nullptr;
  auto p = std::make_shared<Peer>();
  p->service = service_;
  p->network = network;
  p->address = address;
  p->globalIdle = globalIdle_;
  p->minIdle = cfg_.MinIdlePerAddress;
  p->maxIdle = cfg_.MaxIdlePerAddress;
  p->maxIdleTimeout = cfg_.MaxIdleTimeout;
  p->idle.reserve(size_t(std::max(cfg_.MaxIdlePerAddress, 0)));
  peers_.emplace(key, p);
  return p;
}

convoy::Result<ConnPtr> LongPool::Get(const convoy::Context&, const std::string& network, const std::string& address,
                                      const ConnOption& opt) {
  auto peer = getPeer(network, address, true);
  std::shared_ptr<Reporter> rep;
  {
    std::lock_guard lock(reporterMu_);
    rep = reporter_;
  }
  auto [c, dropped] = peer->take();
  globalIdle_->DecN(dropped);
  if (c) {
    rep->ReuseSucceed(ConnectionPoolType::Long, service_, address);
    return ConnPtr(c);
  }
  auto raw = opt.Dialer->DialTimeout(network, address, opt.ConnectTimeout);
  if (!raw) {
    rep->ConnFailed(ConnectionPoolType::Long, service_, address);
    return convoy::Unexpected(raw.error());
  }
  rep->ConnSucceed(ConnectionPoolType::Long, service_, address);
  return ConnPtr(std::make_shared<longConn>(*raw, address));
}

convoy::Error LongPool::Put(const ConnPtr& conn) {
  auto lc = std::dynamic_pointer_cast<longConn>(conn);
  if (!lc) return conn->Close();
  // A closed pool keeps nothing: nothing would evict it any more.
  if (closed_.load() != 0) return lc->Close();
  auto ra = lc->RemoteAddr();
  auto peer = getPeer(ra ? ra->network : std::string(), lc->address, false);
  if (!peer) return lc->Close();
  if (globalIdle_->Inc()) {
    if (peer->put(lc)) return {};
    globalIdle_->Dec();
  }
  return lc->Close();
}

convoy::Error LongPool::Discard(const ConnPtr& conn) {
  if (auto rc = std::dynamic_pointer_cast<RawConn>(conn)) {
    if (auto raw = rc->GetRawConn()) return raw->Close();
    return {};
  }
  return conn->Close();
}

void LongPool::Clean(const std::string& network, const std::string& address) {
  std::shared_ptr<Peer> p;
  {
    std::lock_guard lock(peersMu_);
    auto it = peers_.find({network, address});
    if (it == peers_.end()) return;
    p = it->second;
    peers_.erase(it);
  }
  utils::TaskStarter(convoy::Background(), [p] { p->close(); });
}

convoy::Error LongPool::Close() {
  int32_t want = 0;
  if (!closed_.compare_exchange_strong(want, 1)) return convoy::Error::New("long pool is already closed");
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Peer>> peers;
  {
    std::lock_guard lock(peersMu_);
    peers.swap(peers_);
  }
  for (auto& [k, p] : peers) p->close();
  if (ticker_) ticker_->Delete(shared_from_this());
  return {};
}

void LongPool::EnableReporter() {
  auto r = GetCommonReporter();
  std::lock_guard lock(reporterMu_);
  reporter_ = std::move(r);
}

std::map<std::string, std::any> LongPool::Dump() {
  std::map<std::string, std::any> out;
  out["idle_config"] = cfg_;
  std::lock_guard lock(peersMu_);
  for (auto& [k, p] : peers_) {
    std::shared_lock pl(p->mu);
    PoolDump d;
    d.IdleNum = int(p->idle.size());
    for (auto& c : p->idle) d.ConnsDeadline.push_back(c->deadline);
    out[p->address] = d;
  }
  return out;
}

void LongPool::Evict() {
  if (closed_.load() != 0) return;
  std::vector<std::shared_ptr<Peer>> peers;
  {
    std::lock_guard lock(peersMu_);
    for (auto& [k, p] : peers_) peers.push_back(p);
  }
  for (auto& p : peers) globalIdle_->DecN(p->evict());
}

std::shared_ptr<Reporter> GetCommonReporter() {
  std::shared_lock lock(gReporterMu);
  return commonReporter();
}

void SetCommonReporter(std::shared_ptr<Reporter> r) {
  std::unique_lock lock(gReporterMu);
  commonReporter() = std::move(r);
}

convoy::Result<ConnPtr> ShortPool::Get(const convoy::Context&, const std::string& network, const std::string& address,
                                       const ConnOption& opt) {
  std::shared_ptr<Reporter> rep;
  {
    std::lock_guard lock(mu_);
    rep = reporter_ ? reporter_ : std::make_shared<dummyReporter>();
  }
  auto raw = opt.Dialer->DialTimeout(network, address, opt.ConnectTimeout);
  if (!raw) {
    rep->ConnFailed(ConnectionPoolType::Short, service_, address);
    return convoy::Unexpected(
        convoy::Error::New(convoy::Sprintf("dial connection err: %s, addr: %s", raw.error().Text(), address)));
  }
  rep->ConnSucceed(ConnectionPoolType::Short, service_, address);
  return ConnPtr(std::make_shared<shortConn>(*raw));
}

convoy::Error ShortPool::Put(const ConnPtr& conn) { return conn->Close(); }
convoy::Error ShortPool::Discard(const ConnPtr& conn) { return conn->Close(); }

void ShortPool::EnableReporter() {
  auto r = GetCommonReporter();
  std::lock_guard lock(mu_);
  reporter_ = std::move(r);
}

std::shared_ptr<ShortPool> NewShortPool(std::string service) { return std::make_shared<ShortPool>(std::move(service)); }

}  // namespace brisk::remote::connpool
