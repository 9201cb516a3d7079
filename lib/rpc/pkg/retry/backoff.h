// Waits between the attempts of a failure retry: none, a fixed time, or a
// random time in a range; made from a backoff policy by initBackOff.
//
//   auto [bo, err] = initBackOff(policy.BackOffPolicy.get());   // none strategy on error
//   bo->Wait(attempt);
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "lib/platform/clock.h"
#include "lib/platform/error.h"
#include "lib/rpc/pkg/retry/policy.h"

namespace brisk::retry {

class BackOff {
 public:
  virtual ~BackOff() = default;
  // Blocks the calling thread for the strategy's time; the attempt number is not used.
  virtual void Wait(int callTimes) = 0;
  virtual std::string String() const = 0;
};

std::shared_ptr<BackOff> newNoneBackOff();
// A negative time does not wait.
std::shared_ptr<BackOff> newFixedBackOff(int fixMS);
// Draws whole milliseconds from [minMS, maxMS); minMS is below maxMS.
std::shared_ptr<BackOff> newRandomBackOff(int minMS, int maxMS);
// The random draw of a random backoff (tests).
convoy::Duration randomDuration(int minMS, int maxMS);

// The strategy of a backoff policy; the none strategy with every error.
std::pair<std::shared_ptr<BackOff>, convoy::Error> initBackOff(const BackOffPolicy* p);

// A configured value as whole milliseconds: rounded half to even, 0 for a
// missing key or a value that is not finite, the nearest limit beyond the range.
int64_t cfgItemMS(const BackOffPolicy& p, const BackOffCfgKey& key);

}  // namespace brisk::retry
