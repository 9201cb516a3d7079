#include "lib/storagecore/slru/slru.h"

#include <cstdio>

#include "lib/qgate/conn/status.h"

namespace storagecore::slru {

namespace conn = qgate::conn;

bool ProbabilisticRefreshPolicy::Refresh(double failedRate) {
  // One atomic step of the generator per call, shared by every caller.
  uint64_t s = state_.load();
  uint64_t next = 0;
  do {
    next = s * 2862933555777941757ULL + 1;
  } while (!state_.compare_exchange_weak(s, next));
  if (failedRate <= 0.001) return true;
  const uint64_t r = next & 1023;
  uint64_t limit = 102;
  if (failedRate <= 0.01) {
    limit = 920;
  } else if (failedRate <= 0.02) {
    limit = 820;
  } else if (failedRate <= 0.03) {
    limit = 615;
  } else if (failedRate <= 0.04) {
    limit = 410;
  } else if (failedRate <= 0.05) {
    limit = 310;
  } else if (failedRate <= 0.06) {
    limit = 205;
  }
  return r < limit;
}

std::unique_ptr<ProbabilisticRefreshPolicy> ProbabilisticRefresh(uint64_t seed) {
  return std::make_unique<ProbabilisticRefreshPolicy>(seed);
}

bool DefaultDeterminedErr(const convoy::Error& err) {
  switch (conn::CodeOf(err)) {
    case conn::kNotFound:
    case conn::kInvalidArgument:
    case conn::kUnimplemented:
    case conn::kAlreadyExists:
      return true;
    default:
      return false;
  }
}

bool DefaultCachedErr(const convoy::Error& err) { return conn::CodeOf(err) == conn::kNotFound; }

std::string Meter::JSON() const {
  char buf[128];
  std::snprintf(buf, sizeof buf, "{\"HitRatio\":%.2f,\"FailedRatio\":%.2f,\"Size\":%lld}", HitRatio, FailedRatio,
                static_cast<long long>(Size));
  return buf;
}

RefreshPool::~RefreshPool() {
  stopping_.store(true);
  jobs_.Close();
  workers_.clear();
}

bool RefreshPool::Offer(std::function<void()> job) {
  {
    std::lock_guard lk(mu_);
    if (!started_) {
      started_ = true;
      for (int i = 0; i < kWorkers; i++) {
        workers_.emplace_back([this] {
          for (;;) {
            auto j = jobs_.Recv(convoy::Background());
            if (!j || stopping_.load()) return;
            (*j)();
          }
        });
      }
    }
  }
  return jobs_.TrySend(std::move(job)).ok();
}

}  // namespace storagecore::slru
