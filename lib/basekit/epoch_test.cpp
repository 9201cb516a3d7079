#include "lib/basekit/epoch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace basekit {
namespace {

std::atomic<int> freed{0};
void countFree(void* p) {
  delete static_cast<int*>(p);
  freed++;
}

TEST(Epoch, RetiredObjectOutlivesEveryReaderThatMightHoldIt) {
  freed = 0;
  std::latch entered(1), retired(1), leave(1), lateLeave(1);
  std::thread reader([&] {
    EpochGuard g;
    entered.count_down();
    leave.wait();
  });
  entered.wait();
  Retire(new int(1), countFree);
  ReclaimNow();
  ReclaimNow();
  EXPECT_EQ(freed.load(), 0);  // the reader entered before the retirement
  leave.count_down();
  reader.join();
  ReclaimNow();
  EXPECT_EQ(freed.load(), 1);

  // A reader that enters after the retirement does not hold it back.
  Retire(new int(2), countFree);
  std::thread late([&] {
    EpochGuard g;
    retired.count_down();
    lateLeave.wait();  // still inside its guard while the main thread reclaims
  });
  retired.wait();
  ReclaimNow();
  EXPECT_EQ(freed.load(), 2);
  lateLeave.count_down();
  late.join();
}

TEST(Epoch, GuardsNestAndThreadsHandOverWhatTheyRetired) {
  freed = 0;
  {
    EpochGuard outer;
    {
      EpochGuard inner;
    }
    Retire(new int(3), countFree);
    ReclaimNow();
    EXPECT_EQ(freed.load(), 0);  // still inside the outer guard
  }
  // A thread that ends with retired objects a reader still blocks leaves
  // them to the others.
  std::latch in(1), hold(1);
  std::thread holder([&] {
    EpochGuard g;
    in.count_down();
    hold.wait();
  });
  in.wait();
  std::thread([] { Retire(new int(4), countFree); }).join();
  EXPECT_EQ(freed.load(), 0);
  hold.count_down();
  holder.join();
  ReclaimNow();
  EXPECT_EQ(freed.load(), 2);
}

}  // namespace
}  // namespace basekit
