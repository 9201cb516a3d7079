#include "lib/qgate/limiter/remote_acquirer.h"

#include <cmath>

#include "lib/qgate/limiter/metrics.h"
#include "lib/storagecore/timex/instant.h"

namespace qgate::limiter {

namespace {

using storagecore::timex::Instant;
using storagecore::timex::Now;
using storagecore::timex::UnixNow;

constexpr int64_t kHour = 3600000000000;
constexpr int64_t kSlot = 100000000;  // 100 ms

// A float rounded half away from zero into a token count; negative and
// unrepresentable values are checked before the cast.
uint64_t roundCount(double x) {
  const double r = std::round(x);
  if (!(r > 0)) return 0;
  if (r >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(r);
}

uint64_t localGrant(storagecore::rate::AtomicLimiter& l, int64_t n) {
  if (l.Limit() == 0) return 0;
  auto [got, st] = l.AcquireN(Instant(UnixNow()), n, n, n);
  (void)st;
  return static_cast<uint64_t>(got);
}

}  // namespace

void recordToken(std::vector<TokenInfo>& infos, pb::AcquireStatus status, uint64_t acquired, int64_t at,
                 int32_t prop) {
  if (status == pb::AcquireStatus::NoLimit) {
    infos.clear();
    return;
  }
  if (status == pb::AcquireStatus::ReqFailed) return;
  if (infos.size() >= kTokenHistory) infos.erase(infos.begin(), infos.begin() + static_cast<long>(infos.size() / 2));
  infos.push_back(TokenInfo{acquired, at, prop});
}

std::pair<uint64_t, bool> CalcTokenAvg(const std::vector<TokenInfo>& infos, int level, int count) {
  if (infos.empty()) return {0, false};
  const int64_t now = Now().Nano();
  int over = 0;
  double sum = 0;
  int64_t entries = 0, first = 0, last = 0;
  for (const TokenInfo& t : infos) {
    if (now - t.acquireAt >= kHour) continue;
    if (t.prop >= level) over++;
    sum += static_cast<double>(t.acquired);
    if (entries == 0) first = t.acquireAt;
    last = t.acquireAt;
    entries++;
  }
  if (over < count || entries == 0) return {0, false};
  const int64_t span = last - first;
  const int64_t slots = span > 0 ? (span + kSlot - 1) / kSlot : 0;
  if (slots != 0 && entries > slots) entries = slots;
  return {roundCount(std::ceil(sum / static_cast<double>(entries))), true};
}

bool inComingOutOfQuota(bool incoming, pb::AcquireStatus status) {
  return incoming && (status == pb::AcquireStatus::Insufficient || status == pb::AcquireStatus::OutOfQuota);
}

// ---- shared ----

void acquirerBase::estimate(int64_t now, uint64_t n, const std::function<uint64_t()>& takeUsed) {
  if (estimatedAt_ > 0 && now - estimatedAt_ > conf_.Interval) {
    const double seconds = static_cast<double>(now - estimatedAt_) / 1e9;
    const double used = static_cast<double>(takeUsed());
    estimation_ = roundCount(0.6 * static_cast<double>(estimation_) + ((used / seconds) / conf_.IntervalNum) * 0.4);
    estimatedAt_ = now;
  }
  estimation_ = std::max(estimation_, n);
}

bool acquirerBase::UseDefaultTenantQos(int level, int count) {
  if (needLocalLimit_) return false;
  needLocalLimit_ = CalcTokenAvg(tokenInfos_, level, count).second;
  return !needLocalLimit_;
}

uint64_t acquirerBase::LocalAcquire(int64_t n, int level, int count, int gain) {
  if (!needLocalLimit_) return static_cast<uint64_t>(n);
  metricsLocalLimiterQos(role_);
  if (localLimiter_) return localGrant(*localLimiter_, n);
  const uint64_t avg = CalcTokenAvg(tokenInfos_, level, count).first;
  const uint64_t x = avg * static_cast<uint64_t>(conf_.IntervalNum) * static_cast<uint64_t>(gain) / 100;
  localLimiter_ =
      std::make_unique<storagecore::rate::AtomicLimiter>(static_cast<double>(x), static_cast<int64_t>(x));
  if (x == 0) return 0;
  return localGrant(*localLimiter_, n);
}

// ---- synchronous ----

uint64_t acquirer::Acquire(uint64_t n, bool incoming, const AcquireAction& action) {
  const int64_t now = Now().Nano();
  uint64_t wasted = 0;
  pb::AcquireStatus entry;
  uint64_t out;
  {
    std::lock_guard lk(mu_);
    entry = status_;
    out = acquireLocked(now, n, incoming, action, wasted);
  }
  metricsAcquireWasted(wasted, entry, roleName_, role_, action_, quotaType_, subAction_, false);
  return out;
}

uint64_t acquirer::acquireLocked(int64_t now, uint64_t n, bool incoming, const AcquireAction& action,
                                 uint64_t& wasted) {
  const int64_t age = now - acquiredAt_;
  const bool deny = conf_.DenyOnInsufficient;
  if (acquiredAt_ > 0 && age < conf_.Interval) {
    if (acquired_ == 0 || (inComingOutOfQuota(incoming, status_) && deny)) return 0;
  }
  estimate(now, n, [this] { return std::exchange(intervalUsed_, 0); });
  if (used_ == acquired_ || age > conf_.TokenTTL) {
    wasted = acquired_ >= used_ ? acquired_ - used_ : 0;
    const AcquireResult r = action(estimation_);
    if (r.status != pb::AcquireStatus::ReqFailed) answered();
    status_ = r.status;
    acquired_ = r.acquired;
    prop_ = r.prop;
    acquiredAt_ = Now().Nano();
    RecordAcquiredToken();
    used_ = 0;
    if (estimatedAt_ == 0) {
      estimatedAt_ = acquiredAt_;
      estimation_ = acquired_;
    }
    if (inComingOutOfQuota(incoming, status_) && deny) return 0;
  }
  if (status_ == pb::AcquireStatus::NoLimit || acquired_ >= used_ + n) {
    used_ += n;
    intervalUsed_ += n;
    return n;
  }
  if (used_ < acquired_) {
    const uint64_t k = acquired_ - used_;
    used_ = acquired_;
    intervalUsed_ += k;
    return k;
  }
  return 0;
}

// ---- asynchronous ----

void asyncAcquirer::RecordAcquiredToken(const AcquireResult& r) {
  recordToken(tokenInfos_, r.status, r.acquired, Now().Nano(), r.prop);
}

uint64_t asyncAcquirer::Acquire(uint64_t n, bool incoming, const AcquireAction& action) {
  const int64_t now = Now().Nano();
  const bool deny = conf_.DenyOnInsufficient;
  std::unique_lock lk(mu_);
  const int64_t age = now - acquiredAt_;
  if (acquiredAt_ > 0 && age <= conf_.Interval &&
      (status_ == pb::AcquireStatus::OutOfQuota || (inComingOutOfQuota(incoming, status_) && deny))) {
    return 0;
  }
  uint64_t result = n;
  if (age > conf_.TokenTTL) {
    overdraft_.fetch_add(n);
  } else {
    if (status_ == pb::AcquireStatus::NoLimit || acquired_ >= used_ + n + acquired_ / 16) {
      used_ += n;
      lk.unlock();
      intervalUsed_.fetch_add(n);
      return n;
    }
    const uint64_t left = acquired_ >= used_ ? acquired_ - used_ : 0;
    if (n <= left) {
      used_ += n;
    } else if (left == 0 && age <= conf_.WindowLen &&
               (status_ == pb::AcquireStatus::OutOfQuota || (inComingOutOfQuota(incoming, status_) && deny))) {
      result = 0;
    } else {
      used_ = acquired_;
      overdraft_.fetch_add(n - left);
    }
  }
  intervalUsed_.fetch_add(result);
  if (fetching_.load()) return result;
  fetching_.store(true);
  const pb::AcquireStatus noted = status_;
  lk.unlock();

  Job job = [self = shared_from_this(), n, noted, action] { self->acquire(n, noted, action); };
  if (!refreshCh_.TrySend(Job(job)).ok()) {
    job();
    metricsAsyncToSync(roleName_, role_, action_, subAction_, quotaType_);
  }
  return result;
}

void asyncAcquirer::acquire(uint64_t n, pb::AcquireStatus noted, const AcquireAction& action) {
  struct clearFetching {
    std::atomic<bool>& f;
    ~clearFetching() { f.store(false); }
  } guard{fetching_};

  uint64_t granted = 0;
  pb::AcquireStatus status = pb::AcquireStatus::Ok;
  int64_t now = 0;
  for (int attempt = 0; attempt < 5; attempt++) {
    now = Now().Nano();
    estimate(now, n, [this] { return intervalUsed_.exchange(0); });
    const uint64_t debt = overdraft_.load();
    const AcquireResult r = action(debt + estimation_);
    if (r.status != pb::AcquireStatus::ReqFailed) answered();
    RecordAcquiredToken(r);
    granted = r.acquired;
    status = r.status;
    if (granted > debt) break;
    overdraft_.fetch_sub(granted);
    granted = 0;
    if (status == pb::AcquireStatus::OutOfQuota || noted == pb::AcquireStatus::OutOfQuota) break;
  }
  if (granted == 0) status = pb::AcquireStatus::OutOfQuota;

  const int64_t now2 = Now().Nano();
  const uint64_t e = estimation_;
  uint64_t wasted = 0;
  pb::AcquireStatus prevStatus;
  {
    std::lock_guard lk(mu_);
    prevStatus = status_;
    const int64_t age = now - acquiredAt_;
    const uint64_t left = acquired_ >= used_ ? acquired_ - used_ : 0;
    acquiredAt_ = now2;
    uint64_t total = granted;
    if (age < conf_.TokenTTL && used_ <= acquired_) {
      total = granted + left;
    } else {
      wasted = left;
    }
    acquired_ = total;
    const uint64_t debt = overdraft_.exchange(0);
    if (total >= debt) {
      used_ = debt;
    } else {
      used_ = total;
      uint64_t excess = debt - total;
      const uint64_t cap = 50 * e;
      if (excess > cap) {
        const uint64_t h = (excess - cap) / 2;
        excess = cap + h;
        metricsDiscardOverdraft(roleName_, role_, action_, h / 2);
      }
      overdraft_.fetch_add(excess);
    }
    status_ = status;
    if (estimatedAt_ == 0) {
      estimatedAt_ = acquiredAt_;
      estimation_ = acquired_;
    }
  }
  metricsAcquireWasted(wasted, prevStatus, roleName_, role_, action_, quotaType_, subAction_, true);
}

}  // namespace qgate::limiter
