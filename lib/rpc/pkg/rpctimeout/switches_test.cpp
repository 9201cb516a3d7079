#include "lib/rpc/pkg/rpctimeout/switches.h"

#include <gtest/gtest.h>

namespace brisk::rpctimeout {
namespace {

TEST(RPCTimeoutSwitchesTest, FineGrainedOffAndThreshold50ms) {
  EXPECT_FALSE(LoadGlobalNeedFineGrainedErrCode());
  EXPECT_EQ(LoadBusinessTimeoutThreshold(), std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace brisk::rpctimeout
