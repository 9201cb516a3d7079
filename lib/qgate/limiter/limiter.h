// The limiter: hands out tokens that the quota service allots per key. All
// traffic for one key goes to the one node a hash of the key selects; when no
// node is known or none answers in time, the caller gets what it asked for.
//
//   auto q = limiter::NewQgate(discover, "qgate-svc", token);
//   (*q)->WithAcqTimeout([] { return int64_t{30000000}; })->WithAsync(5);
//   auto [granted, wait] = (*q)->Acquire(ctx, {.Key = "task-1", .QuotaType = pb::QuotaType::PutRate}, 512 << 10);
//   (*q)->Close();
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/platform/context.h"
#include "lib/platform/error.h"
#include "lib/platform/snapshot.h"
#include "lib/qgate/conn/conn.h"
#include "lib/qgate/dns.h"
#include "lib/qgate/limiter/acquirer.h"
#include "lib/qgate/limiter/remote_acquirer.h"
#include "lib/qgate/stubs.h"
#include "lib/storagecore/rate/atomic_limiter.h"
#include "lib/storagecore/slru/slru.h"

namespace qgate::limiter {

struct Service {
  std::string Moniker;
  std::string Token;
};

// Timings of the limiter's own work; tests shrink them.
struct Settings {
  int64_t refreshPeriod = 60000000000;  // a node refresh pass every minute
  int64_t closeDelay = 1000000000;      // old connections close this long after a switch
  int64_t dialTimeout = 5000000000;
  int64_t defaultAcqTimeout = 20000000;  // a remote acquisition without WithAcqTimeout
};

// One service node.
struct clientWrapper {
  std::string Addr;
  std::shared_ptr<conn::ClientConn> Conn;
  std::shared_ptr<pb::QgateV2Client> Client;

  convoy::Result<pb::AcquireResponse> Acquire(const convoy::Context& ctx, const pb::AcquireRequest& in) const;
  convoy::Result<pb::CountResponse> Count(const convoy::Context& ctx, const pb::CountRequest& in) const;
  convoy::Result<pb::ReportResponse> Report(const convoy::Context& ctx, const pb::ReportRequest& in) const;
};

// The limiter as callers hold it.
class Qgate {
 public:
  virtual ~Qgate() = default;
  // Granted tokens, and how long to wait when nothing was granted.
  virtual std::pair<int64_t, int64_t> Acquire(const convoy::Context& ctx, const Acquirer& acq, int64_t n) = 0;
  virtual int64_t AcquireQPS(const convoy::Context& ctx, const Acquirer& acq, int64_t n) = 0;
  virtual convoy::Error Close() = 0;
  virtual bool IsExceedLimit(const convoy::Context& ctx, const Acquirer& acq) = 0;
};

// A map key that borrows its key text: finding an acquirer copies nothing.
struct AcqKeyRef {
  std::string_view Key;
  pb::Priority Priority = pb::Priority::Level0;
  pb::QuotaType QuotaType = pb::QuotaType::Get;
};

struct AcqKeyHash {
  using is_transparent = void;
  static size_t of(std::string_view key, pb::Priority p, pb::QuotaType qt) {
    return std::hash<std::string_view>()(key) ^ (static_cast<size_t>(p) << 1) ^ (static_cast<size_t>(qt) << 3);
  }
  size_t operator()(const AcqKey& k) const { return of(k.Key, k.Priority, k.QuotaType); }
  size_t operator()(const AcqKeyRef& k) const { return of(k.Key, k.Priority, k.QuotaType); }
};

struct AcqKeyEq {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return a.Priority == b.Priority && a.QuotaType == b.QuotaType && std::string_view(a.Key) == std::string_view(b.Key);
  }
};

std::string ActionKey(const std::string& key, const std::string& subAction);
std::string GetTenantId(const Acquirer& acq);

class Limiter : public Qgate {
 public:
  using Bucket = std::shared_ptr<storagecore::rate::AtomicLimiter>;
  using TenantFn = std::function<int64_t(const std::string&)>;
  using TenantIntFn = std::function<int(const std::string&)>;

  Limiter(qgate::Discover discover, std::vector<Service> services, Settings settings);
  ~Limiter() override;

  std::pair<int64_t, int64_t> Acquire(const convoy::Context& ctx, const Acquirer& acq, int64_t n) override;
  int64_t AcquireQPS(const convoy::Context& ctx, const Acquirer& acq, int64_t n) override;
  convoy::Error Close() override;
  bool IsExceedLimit(const convoy::Context& ctx, const Acquirer& acq) override;

  convoy::Result<CountState> Count(const convoy::Context& ctx, const CountAcquirer& c);
  convoy::Error Report(const convoy::Context& ctx, const std::vector<CountAcquirer>& cs);

  // Options: set-up, before the first acquisition.
  Limiter* WithAcqTimeout(std::function<int64_t()> f);
  Limiter* WithAsyncAcqTimeout(std::function<int64_t()> f);
  Limiter* WithAsync(int workers);
  Limiter* WithRestrictedAsync(int workers);
  Limiter* WithTokenTTL(int64_t ttl);
  Limiter* WithDenyOnInsufficient(bool deny);
  Limiter* WithLocalLimitConfig(TenantFn defaultQps, TenantFn defaultRate, std::function<bool()> useLastToken,
                                TenantIntFn maxLocalLimitLevel, TenantIntFn maxOverLevelCount,
                                TenantIntFn localLimitGain);
  Limiter* WithNoConsistentHash(bool v);

  Bucket GetDefaultTenantQosLimiter(pb::QuotaType qt, const std::string& tenant);

  // One node refresh pass.
  void refreshing();
  std::shared_ptr<const std::vector<clientWrapper>> clients() const { return clients_.Load(); }
  const AcqConf& acqConf() const { return acqConf_; }

 private:
  friend convoy::Result<std::shared_ptr<Limiter>> NewQgateWithMulti(qgate::Discover, std::vector<Service>, Settings);
  using Map = std::unordered_map<AcqKey, std::shared_ptr<RemoteAcquirer>, AcqKeyHash, AcqKeyEq>;
  struct Acquirers {
    std::shared_mutex mu;
    Map m;
  };

  std::shared_ptr<RemoteAcquirer> newAcquirer(const Acquirer& acq);
  std::pair<int64_t, int64_t> load(Acquirers& map, const Acquirer& acq, bool incoming, int64_t n);
  int64_t acquire(const std::shared_ptr<RemoteAcquirer>& ra, const Acquirer& acq, bool incoming, int64_t n);
  AcquireResult remote(const std::shared_ptr<RemoteAcquirer>& ra, const clientWrapper& node, const Acquirer& acq,
                       int64_t n, uint64_t amount);
  uint64_t localAcquire(RemoteAcquirer& ra, const Acquirer& acq, uint64_t fallback, int level, int count, int gain);
  // Waits `d`; false when the limiter is closing.
  bool sleepFor(int64_t d);

  const std::vector<Service> services_;
  const qgate::Discover discover_;
  const Settings settings_;
  convoy::Snapshot<std::vector<clientWrapper>> clients_;
  AcqConf acqConf_;
  Acquirers rate_;
  Acquirers qps_;
  bool async_ = false;
  bool noConsistentHash_ = false;
  std::function<int64_t()> getAcqTimeOut_;
  std::function<int64_t()> getAsyncAcqTimeOut_;
  std::optional<RefreshQueue> refreshCh_;
  std::vector<std::jthread> asyncWorkers_;
  storagecore::slru::SLRU<Bucket> tenantQpsLru_;
  storagecore::slru::SLRU<Bucket> tenantRateLru_;
  TenantFn getDefaultTenantQps_;
  TenantFn getDefaultTenantRate_;
  std::function<bool()> useLastToken_;
  TenantIntFn getMaxLocalLimitLevel_;
  TenantIntFn getMaxOverLevelCount_;
  TenantIntFn getLocalLimitGain_;
  std::shared_mutex mu_;

  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool closing_ = false;
  std::jthread refresher_;
};

convoy::Result<std::shared_ptr<Limiter>> NewQgateWithMulti(qgate::Discover discover, std::vector<Service> services,
                                                           Settings settings = {});
convoy::Result<std::shared_ptr<Limiter>> NewQgate(qgate::Discover discover, const std::string& moniker,
                                                  const std::string& token, Settings settings = {});

}  // namespace qgate::limiter
