// Remote acquirers: the per-key state between the acquisition flow and the
// quota service. The synchronous kind calls the service in the caller's
// thread under its own lock; the asynchronous kind answers from its grant (or
// on credit) at once and refills through the limiter's refresh queue. Both
// keep a short grant history from which a local limit is derived while the
// service cannot be reached.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/platform/chan.h"
#include "lib/qgate/limiter/acquirer.h"
#include "lib/qgate/limiter/metrics.h"
#include "lib/qgate/pb/enums.h"
#include "lib/storagecore/rate/atomic_limiter.h"

namespace qgate::limiter {

// Acquisition settings shared by the limiter and all its acquirers.
struct AcqConf {
  int64_t Interval = 100000000;  // 100 ms
  int IntervalNum = 10;
  int64_t WindowLen = 1000000000;  // 1 s
  int64_t TokenTTL = 5000000000;   // 5 s
  bool DenyOnInsufficient = true;
};

struct TokenInfo {
  uint64_t acquired = 0;
  int64_t acquireAt = 0;
  int32_t prop = 0;
};

inline constexpr size_t kTokenHistory = 50;

using Job = std::function<void()>;
using RefreshQueue = convoy::Chan<Job>;

// Appends a grant to `infos` (NoLimit empties it, ReqFailed is not recorded;
// a full history first loses its older half).
void recordToken(std::vector<TokenInfo>& infos, pb::AcquireStatus status, uint64_t acquired, int64_t at,
                 int32_t prop);
// The mean grant per 100 ms over the last hour, and whether at least `count`
// of those grants had a prop of `level` or more.
std::pair<uint64_t, bool> CalcTokenAvg(const std::vector<TokenInfo>& infos, int level, int count);
bool inComingOutOfQuota(bool incoming, pb::AcquireStatus status);

class RemoteAcquirer {
 public:
  virtual ~RemoteAcquirer() = default;
  // Where the limiter records each acquisition's client latency.
  ClientLatencySeries clientLatency;

  virtual uint64_t Acquire(uint64_t n, bool incoming, const AcquireAction& action) = 0;
  virtual bool IsAsync() const = 0;
  // Run from inside the action only (no lock of their own).
  virtual uint64_t LocalAcquire(int64_t n, int level, int count, int gain) = 0;
  virtual bool UseDefaultTenantQos(int level, int count) = 0;
};

// The fields both kinds share.
class acquirerBase : public RemoteAcquirer {
 public:
  uint64_t LocalAcquire(int64_t n, int level, int count, int gain) override;
  bool UseDefaultTenantQos(int level, int count) override;

  // For tests and reports.
  uint64_t estimation() const { return estimation_; }
  size_t historySize() const { return tokenInfos_.size(); }

 protected:
  acquirerBase(const Acquirer& a, const AcqConf& conf)
      : roleName_(a.RoleName), role_(a.Role), action_(a.Action), subAction_(a.SubAction), quotaType_(a.QuotaType),
        conf_(conf) {
    tokenInfos_.reserve(kTokenHistory);
  }
  // Moves the demand estimate; `takeUsed` reads and zeroes the tokens handed
  // out since the last estimate.
  void estimate(int64_t now, uint64_t n, const std::function<uint64_t()>& takeUsed);
  void answered() {
    localLimiter_.reset();
    needLocalLimit_ = false;
  }

  const std::string roleName_, role_, action_, subAction_;
  const pb::QuotaType quotaType_;
  bool needLocalLimit_ = false;
  uint64_t estimation_ = 0;
  int64_t estimatedAt_ = 0;
  std::unique_ptr<storagecore::rate::AtomicLimiter> localLimiter_;
  std::vector<TokenInfo> tokenInfos_;
  const AcqConf& conf_;
};

class acquirer : public acquirerBase {
 public:
  acquirer(const Acquirer& a, const AcqConf& conf) : acquirerBase(a, conf) {}
  uint64_t Acquire(uint64_t n, bool incoming, const AcquireAction& action) override;
  bool IsAsync() const override { return false; }
  void RecordAcquiredToken() { recordToken(tokenInfos_, status_, acquired_, acquiredAt_, prop_); }

 private:
  uint64_t acquireLocked(int64_t now, uint64_t n, bool incoming, const AcquireAction& action, uint64_t& wasted);

  std::mutex mu_;
  uint64_t acquired_ = 0;
  int64_t acquiredAt_ = 0;
  int32_t prop_ = 0;
  pb::AcquireStatus status_ = pb::AcquireStatus::Ok;
  uint64_t used_ = 0;
  uint64_t intervalUsed_ = 0;
};

class asyncAcquirer : public acquirerBase, public std::enable_shared_from_this<asyncAcquirer> {
 public:
  asyncAcquirer(const Acquirer& a, const AcqConf& conf, RefreshQueue refreshCh)
      : acquirerBase(a, conf), refreshCh_(std::move(refreshCh)) {}
  uint64_t Acquire(uint64_t n, bool incoming, const AcquireAction& action) override;
  bool IsAsync() const override { return true; }
  void RecordAcquiredToken(const AcquireResult& r);
  // The refill: up to five asks until a grant covers the debt.
  void acquire(uint64_t n, pb::AcquireStatus noted, const AcquireAction& action);

  // For tests.
  uint64_t overdraft() const { return overdraft_.load(); }
  bool fetching() const { return fetching_.load(); }
  std::pair<uint64_t, uint64_t> acquiredAndUsed() {
    std::lock_guard lk(mu_);
    return {acquired_, used_};
  }
  pb::AcquireStatus status() {
    std::lock_guard lk(mu_);
    return status_;
  }

 private:
  std::mutex mu_;
  uint64_t acquired_ = 0;
  int64_t acquiredAt_ = 0;
  pb::AcquireStatus status_ = pb::AcquireStatus::Ok;
  uint64_t used_ = 0;
  std::atomic<uint64_t> overdraft_{0};
  std::atomic<bool> fetching_{false};
  std::atomic<uint64_t> intervalUsed_{0};
  RefreshQueue refreshCh_;
};

}  // namespace qgate::limiter
