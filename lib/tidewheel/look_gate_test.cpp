#include "lib/tidewheel/look_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tidewheel {
namespace {

using namespace std::chrono_literals;

// Short yields leave the gate open; one that took a time slice closes it,
// and it opens again by itself a while later.
TEST(LookGate, ClosesAfterAYieldThatTookATimeSliceAndOpensAgain) {
  // Another test's yield may have closed it: wait until it is open.
  auto openBy = std::chrono::steady_clock::now() + 10s;
  while (!LookingPays() && std::chrono::steady_clock::now() < openBy) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(LookingPays());
  for (auto took : {0us, 1us, 50us, 999us}) {
    YieldTook(took);
    EXPECT_TRUE(LookingPays()) << took.count() << "us";
  }
  YieldTook(4ms);
  EXPECT_FALSE(LookingPays());
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!LookingPays() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(LookingPays());
}

}  // namespace
}  // namespace tidewheel
