#include "lib/rpc/pkg/retry/backoff.h"

#include <cfenv>
#include <cmath>
#include <limits>
#include <thread>

#include "lib/basekit/fastrand.h"
#include "lib/platform/format.h"

namespace brisk::retry {

namespace {

class noneBackOff final : public BackOff {
 public:
  void Wait(int) override {}
  std::string String() const override { return "NoneBackOff"; }
};

class fixedBackOff final : public BackOff {
 public:
  explicit fixedBackOff(int fixMS) : fixMS_(fixMS) {}
  void Wait(int) override {
    if (fixMS_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fixMS_));
  }
  std::string String() const override { return convoy::Sprintf("FixedBackOff(%dms)", fixMS_); }

 private:
  int fixMS_;
};

class randomBackOff final : public BackOff {
 public:
  randomBackOff(int minMS, int maxMS) : minMS_(minMS), maxMS_(maxMS) {}
  void Wait(int) override { std::this_thread::sleep_for(randomDuration(minMS_, maxMS_)); }
  std::string String() const override { return convoy::Sprintf("RandomBackOff(%dms-%dms)", minMS_, maxMS_); }

 private:
  int minMS_, maxMS_;
};

int clampInt(int64_t v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

}  // namespace

std::shared_ptr<BackOff> newNoneBackOff() { return std::make_shared<noneBackOff>(); }
std::shared_ptr<BackOff> newFixedBackOff(int fixMS) { return std::make_shared<fixedBackOff>(fixMS); }
std::shared_ptr<BackOff> newRandomBackOff(int minMS, int maxMS) { return std::make_shared<randomBackOff>(minMS, maxMS); }

convoy::Duration randomDuration(int minMS, int maxMS) {
  int64_t ms = int64_t(minMS) + basekit::fastrand::Intn(int64_t(maxMS) - int64_t(minMS));
  return std::chrono::milliseconds(ms);
}

int64_t cfgItemMS(const BackOffPolicy& p, const BackOffCfgKey& key) {
  if (!p.CfgItems) return 0;
  auto it = p.CfgItems->find(key);
  if (it == p.CfgItems->end() || !std::isfinite(it->second)) return 0;
  // The default rounding mode rounds an exact half to the even neighbour.
  double r = std::nearbyint(it->second);
  if (r >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

std::pair<std::shared_ptr<BackOff>, convoy::Error> initBackOff(const BackOffPolicy* p) {
  if (p == nullptr || p->BackOffType == NoneBackOffType) return {newNoneBackOff(), {}};
  if (p->BackOffType == FixedBackOffType) {
    if (!p->CfgItems) return {newNoneBackOff(), convoy::Error::New("invalid FixedBackOff, CfgItems is nil")};
    int fixMS = clampInt(cfgItemMS(*p, FixMSBackOffCfgKey));
    if (convoy::Error e = checkFixedBackOff(fixMS)) return {newNoneBackOff(), e};
    return {newFixedBackOff(fixMS), {}};
  }
  if (p->BackOffType == RandomBackOffType) {
    if (!p->CfgItems) return {newNoneBackOff(), convoy::Error::New("invalid RandomBackOff, CfgItems is nil")};
    int minMS = clampInt(cfgItemMS(*p, MinMSBackOffCfgKey));
    int maxMS = clampInt(cfgItemMS(*p, MaxMSBackOffCfgKey));
    if (convoy::Error e = checkRandomBackOff(minMS, maxMS)) return {newNoneBackOff(), e};
    return {newRandomBackOff(minMS, maxMS), {}};
  }
  return {newNoneBackOff(), convoy::Errorf("invalid backoffType=%v", p->BackOffType)};
}

}  // namespace brisk::retry
