// Connection pools of RPC clients: the long pool keeps idle connections per
// remote address for reuse (most recently returned first) within per-address
// and global idle caps, and closes them after an idle time-out on a ticker
// shared by every pool with the same time-out; the short pool dials a
// connection per call and closes it afterwards.
//
//   auto pool = NewLongPool("MonitorService", {0, 10, 100, 60s});
//   auto conn = pool->Get(ctx, "tcp", "10.0.0.1:9000", {dialer, 50ms});
//   ... use RawConn of *conn ...; pool->Put(*conn);
#pragma once

#include <any>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "lib/rpc/pkg/discovery/pool_config.h"
#include "lib/rpc/pkg/remote/trans_handler.h"
#include "lib/rpc/pkg/utils/counters.h"
#include "lib/rpc/pkg/utils/shared_ticker.h"
#include "lib/rpc/pkg/warmup/warmup.h"

namespace brisk::remote::connpool {

enum class ConnectionPoolType : int8_t { Short = 0, Long = 1 };

class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void ConnFailed(ConnectionPoolType t, const std::string& service, const std::string& addr) = 0;
  virtual void ConnSucceed(ConnectionPoolType t, const std::string& service, const std::string& addr) = 0;
  virtual void ReuseSucceed(ConnectionPoolType t, const std::string& service, const std::string& addr) = 0;
};
// The process-wide reporter (the no-op one unless replaced).
std::shared_ptr<Reporter> GetCommonReporter();
void SetCommonReporter(std::shared_ptr<Reporter> r);

// One peer's idle connections in a dump.
struct PoolDump {
  int IdleNum = 0;
  std::vector<convoy::TimePoint> ConnsDeadline;
};

class LongPool final : public LongConnPool,
                       public ConnPoolReporter,
                       public warmup::Pool,
                       public utils::TickerTask,
                       public std::enable_shared_from_this<LongPool> {
 public:
  struct Peer;
  LongPool(std::string service, discovery::IdleConfig cfg);
  ~LongPool() override;

  convoy::Result<ConnPtr> Get(const convoy::Context& ctx, const std::string& network, const std::string& address,
                              const ConnOption& opt) override;
  convoy::Error Put(const ConnPtr& conn) override;
  convoy::Error Discard(const ConnPtr& conn) override;
  void Clean(const std::string& network, const std::string& address) override;
  convoy::Error Close() override;
  void EnableReporter() override;
  std::map<std::string, std::any> Dump();
  void Evict();
  void Tick() override { Evict(); }
  // Opens ConnNum connections to every target and keeps them as idle ones.
  convoy::Error WarmUp(warmup::ErrorHandling eh, const warmup::PoolOption& po, const ConnOption& co) override {
    return warmup::PoolHelper{eh}.WarmUp(po, *this, co);
  }

 private:
  friend std::shared_ptr<LongPool> NewLongPool(std::string service, discovery::IdleConfig cfg);
  std::shared_ptr<Peer> getPeer(const std::string& network, const std::string& address, bool create);

  const std::string service_;
  const discovery::IdleConfig cfg_;
  std::shared_ptr<utils::MaxCounter> globalIdle_;
  std::mutex reporterMu_;
  std::shared_ptr<Reporter> reporter_;
  std::mutex peersMu_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Peer>> peers_;
  std::shared_ptr<utils::SharedTicker> ticker_;
  std::atomic<int32_t> closed_{0};
};

std::shared_ptr<LongPool> NewLongPool(std::string service, discovery::IdleConfig cfg);

class ShortPool final : public ConnPool, public ConnPoolReporter {
 public:
  explicit ShortPool(std::string service) : service_(std::move(service)) {}
  convoy::Result<ConnPtr> Get(const convoy::Context& ctx, const std::string& network, const std::string& address,
                              const ConnOption& opt) override;
  convoy::Error Put(const ConnPtr& conn) override;
  convoy::Error Discard(const ConnPtr& conn) override;
  convoy::Error Close() override { return {}; }
  void EnableReporter() override;

 private:
  const std::string service_;
  std::mutex mu_;
  std::shared_ptr<Reporter> reporter_;
};

std::shared_ptr<ShortPool> NewShortPool(std::string service);

}  // namespace brisk::remote::connpool
