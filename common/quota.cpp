#include "common/quota.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "common/foundation_log.h"
#include "lib/platform/format.h"

namespace convoy::common {

namespace {

struct MethodTables {
  std::shared_mutex mu;
  std::set<std::string, std::less<>> writeRate, readRate, readQPS, writeQPS;
};

MethodTables& tables() {
  static MethodTables t;
  return t;
}

void fill(std::set<std::string, std::less<>>& table, const std::vector<std::string>& names) {
  if (names.empty()) return;
  table = std::set<std::string, std::less<>>(names.begin(), names.end());
}

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

std::string GetTaskTateLimitKey(std::string_view taskKey) { return Sprintf("convoy/rate/task_%s/write", taskKey); }

std::string GetAccountRateLimitKey(int64_t accountId) { return Sprintf("convoy/rate/account%d/write", accountId); }

void InitQgateMethodList(const std::vector<std::string>& writeRate, const std::vector<std::string>& readRate,
                         const std::vector<std::string>& readQPS, const std::vector<std::string>& writeQPS) {
  MethodTables& t = tables();
  std::unique_lock lock(t.mu);
  fill(t.writeRate, writeRate);
  fill(t.readRate, readRate);
  fill(t.readQPS, readQPS);
  fill(t.writeQPS, writeQPS);
}

QuotaType GenRatePbQuotaType(std::string_view method) {
  MethodTables& t = tables();
  std::shared_lock lock(t.mu);
  if (t.writeRate.empty() && t.readRate.empty()) {
    foundationLog(FoundationLogLevel::Error, "No Any Support Rate Method.");
    return QuotaType::PutRate;
  }
  if (t.writeRate.find(method) != t.writeRate.end()) return QuotaType::PutRate;
  if (t.readRate.find(method) != t.readRate.end()) return QuotaType::GetRate;
  foundationLog(FoundationLogLevel::Error, "Not Support Rate Method %s.", method);
  return QuotaType::PutRate;
}

QpsMethodClass ClassifyQpsMethod(std::string_view method) {
  MethodTables& t = tables();
  std::shared_lock lock(t.mu);
  if (t.writeQPS.empty() && t.readQPS.empty()) return QpsMethodClass::kNoTables;
  if (t.writeQPS.find(method) != t.writeQPS.end()) return QpsMethodClass::kWrite;
  if (t.readQPS.find(method) != t.readQPS.end()) return QpsMethodClass::kRead;
  return QpsMethodClass::kUnknown;
}

Qgate::Qgate(Duration evictionInterval, Clock& clock)
    : evictionInterval_(evictionInterval), clock_(clock), lastEviction_(clock.Now()) {}

bool Qgate::AcquireQPS(const std::string& key, int64_t capacity, double ratePerSecond) {
  TimePoint now = clock_.Now();
  std::shared_ptr<Bucket> bucket;
  {
    std::shared_lock lock(mu_);
    if (auto it = buckets_.find(key); it != buckets_.end()) bucket = it->second;
  }
  if (!bucket) {
    std::unique_lock lock(mu_);
    auto& slot = buckets_[key];
    if (!slot) {
      slot = std::make_shared<Bucket>();
      slot->capacity = capacity;
      slot->rate = ratePerSecond;
      slot->tokens = static_cast<double>(capacity);
      slot->lastRefill = now;
    }
    bucket = slot;
  }

  bool taken = false;
  {
    std::lock_guard lock(bucket->mu);
    if (bucket->rate > 0 && now > bucket->lastRefill) {
      bucket->tokens = std::min(static_cast<double>(bucket->capacity),
                                bucket->tokens + seconds(now - bucket->lastRefill) * bucket->rate);
    }
    if (now > bucket->lastRefill) bucket->lastRefill = now;
    bucket->lastUsed = now;
    if (bucket->tokens >= 1) {
      bucket->tokens -= 1;
      taken = true;
    }
    if (bucket->rate != ratePerSecond) bucket->rate = ratePerSecond;
  }

  {
    std::lock_guard lock(evictMu_);
    if (now - lastEviction_ >= evictionInterval_) {
      evictIdle(now);
      lastEviction_ = now;
    }
  }
  return taken;
}

void Qgate::evictIdle(TimePoint now) {
  std::unique_lock lock(mu_);
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    Bucket& b = *it->second;
    bool idle = false;
    {
      std::lock_guard bl(b.mu);
      // A bucket refills completely within capacity / rate; idle twice that long, it is dropped.
      if (b.rate > 0) idle = seconds(now - b.lastUsed) > 2.0 * static_cast<double>(b.capacity) / b.rate;
    }
    it = idle ? buckets_.erase(it) : std::next(it);
  }
}

size_t Qgate::Size() const {
  std::shared_lock lock(mu_);
  return buckets_.size();
}

std::unique_ptr<Qgate> NewLocalQgate(Duration evictionInterval, Clock& clock) {
  return std::make_unique<Qgate>(evictionInterval, clock);
}

}  // namespace convoy::common
