#include "lib/rpc/pkg/rpctimeout/switches.h"

#include <atomic>
#include <cstdint>

namespace brisk::rpctimeout {

namespace {
std::atomic<int32_t> globalNeedFineGrainedErrCode{0};
std::atomic<int64_t> businessTimeoutThresholdNs{std::chrono::nanoseconds(std::chrono::milliseconds(50)).count()};
}  // namespace

bool LoadGlobalNeedFineGrainedErrCode() { return globalNeedFineGrainedErrCode.load(std::memory_order_relaxed) == 1; }

convoy::Duration LoadBusinessTimeoutThreshold() {
  return std::chrono::duration_cast<convoy::Duration>(
      std::chrono::nanoseconds(businessTimeoutThresholdNs.load(std::memory_order_relaxed)));
}

}  // namespace brisk::rpctimeout
