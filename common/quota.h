// Quota keys and method tables shared with the quota service, and the
// in-process token buckets that limit request rates per key.
//
//   InitQgateMethodList({"read", "write"}, {}, {}, {});
//   QuotaType t = GenRatePbQuotaType("write");          // QuotaType::PutRate
//   auto qg = NewLocalQgate(std::chrono::minutes(10));
//   if (!qg->AcquireQPS("captcha/42", 5, 1.0)) return tooMany();
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/clock.h"

namespace convoy::common {

// The rate quota types of the quota service, by their numbers there.
enum class QuotaType : int32_t {
  GetRate = 3,
  PutRate = 4,
};

// "convoy/rate/task_<key>/write"
std::string GetTaskTateLimitKey(std::string_view taskKey);
// "convoy/rate/account<id>/write"
std::string GetAccountRateLimitKey(int64_t accountId);

// Fills the process-wide method tables; an empty list leaves its table as it is.
void InitQgateMethodList(const std::vector<std::string>& writeRate, const std::vector<std::string>& readRate,
                         const std::vector<std::string>& readQPS, const std::vector<std::string>& writeQPS);

// PutRate for a write-rate method, GetRate for a read-rate one; PutRate (with
// an error log line) when the method is in neither table or both are empty.
QuotaType GenRatePbQuotaType(std::string_view method);

// Where a method stands in the QPS tables.
enum class QpsMethodClass { kNoTables, kWrite, kRead, kUnknown };
QpsMethodClass ClassifyQpsMethod(std::string_view method);

// In-process token buckets keyed by text, evicted when idle.
class Qgate {
 public:
  Qgate(Duration evictionInterval, Clock& clock);

  // Takes one token of the key's bucket (made full on first use with this
  // capacity and refill rate per second); true when one was available. A
  // different rate replaces the bucket's rate after the decision.
  bool AcquireQPS(const std::string& key, int64_t capacity, double ratePerSecond);

  // Number of buckets held (for tests and diagnostics).
  size_t Size() const;

 private:
  struct Bucket {
    std::mutex mu;
    int64_t capacity = 0;
    double rate = 0;
    double tokens = 0;
    TimePoint lastRefill{};
    TimePoint lastUsed{};
  };
  void evictIdle(TimePoint now);

  const Duration evictionInterval_;
  Clock& clock_;
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<Bucket>, std::less<>> buckets_;
  std::mutex evictMu_;
  TimePoint lastEviction_;
};

std::unique_ptr<Qgate> NewLocalQgate(Duration evictionInterval, Clock& clock = RealClock());

}  // namespace convoy::common
