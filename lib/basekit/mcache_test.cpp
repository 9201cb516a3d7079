#include "lib/basekit/mcache.h"

#include <gtest/gtest.h>

#include <vector>

namespace basekit {
namespace {

TEST(Mcache, SizeClasses) {
  struct Case {
    size_t size;
    std::vector<size_t> cap;
    size_t wantLen, wantCap;
  } cases[] = {
      {0, {}, 0, 1},        {5, {}, 5, 8},         {4096, {}, 4096, 4096}, {4097, {}, 4097, 8192},
      {0, {4096}, 0, 4096}, {10, {3}, 10, 16},     {1, {1}, 1, 1},         {100, {}, 100, 128},
  };
  for (const auto& c : cases) {
    mcache::Bytes b = c.cap.empty() ? mcache::Malloc(c.size) : mcache::Malloc(c.size, c.cap[0]);
    EXPECT_EQ(b.size(), c.wantLen) << c.size;
    EXPECT_EQ(b.capacity(), c.wantCap) << c.size;
    mcache::Free(std::move(b));
  }
  EXPECT_DEATH(mcache::Malloc(1, 2, 3), "too many arguments to Malloc");
}

TEST(Mcache, FreeKeepsOnlyPowerOfTwoCapacities) {
  mcache::DropIdle();
  // A capacity of 100 is not pooled; Malloc(100) still hands out 128.
  mcache::Free(mcache::Bytes::Allocate(100, 100));
  EXPECT_EQ(mcache::Malloc(100).capacity(), 128u);

  // A reused buffer keeps its old bytes (not cleared), whatever its origin.
  // The caller may move between processors, so try a few times.
  bool reused = false;
  for (int i = 0; i < 50 && !reused; i++) {
    mcache::Bytes b = mcache::Bytes::Allocate(64, 64);
    b.data()[0] = 0x5a;
    const uint8_t* addr = b.data();
    mcache::Free(std::move(b));
    mcache::Bytes again = mcache::Malloc(3, 40);
    EXPECT_EQ(again.capacity(), 64u);
    EXPECT_EQ(again.size(), 3u);
    if (again.data() == addr) {
      reused = true;
      EXPECT_EQ(again.data()[0], 0x5a);
    }
  }
  EXPECT_TRUE(reused);
}

}  // namespace
}  // namespace basekit
