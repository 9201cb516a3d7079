#include "lib/storagecore/timex/instant.h"

#include <gtest/gtest.h>

#include <climits>

namespace storagecore::timex {
namespace {

TEST(InstantTest, ConversionsTruncateTowardZero) {
  struct Case {
    int64_t v, micro, milli, second, minute, hour, day;
  };
  const Case cases[] = {
      {-1500, -1, 0, 0, 0, 0, 0},
      {90061001001001, 90061001001, 90061001, 90061, 1501, 25, 1},
      {-90061001001001, -90061001001, -90061001, -90061, -1501, -25, -1},
  };
  for (const auto& c : cases) {
    Instant t(c.v);
    EXPECT_EQ(t.Nano(), c.v);
    EXPECT_EQ(t.Micro(), c.micro) << c.v;
    EXPECT_EQ(t.Milli(), c.milli) << c.v;
    EXPECT_EQ(t.Second(), c.second) << c.v;
    EXPECT_EQ(t.Minute(), c.minute) << c.v;
    EXPECT_EQ(t.Hour(), c.hour) << c.v;
    EXPECT_EQ(t.Day(), c.day) << c.v;
  }
  EXPECT_EQ(Instant(10).Sub(Instant(25)), -15);
  EXPECT_EQ(Instant(10).Add(-25), Instant(-15));
  EXPECT_EQ(Instant(LLONG_MAX).Add(1), Instant(LLONG_MIN));
  EXPECT_EQ(Instant(LLONG_MIN).Sub(Instant(1)), LLONG_MAX);
}

TEST(InstantTest, ClockIsMonotonicAndReplaceable) {
  Instant a = Now();
  Instant b = Now();
  EXPECT_GE(b.Sub(a), 0);
  ManualSource src(42);
  Source* prev = SetSource(&src);
  EXPECT_EQ(Now(), Instant(42));
  src.Advance(8);
  EXPECT_EQ(NanoTime(), 50);
  EXPECT_EQ(SetSource(prev), &src);
  EXPECT_GE(Now().Sub(b), 0);
}

}  // namespace
}  // namespace storagecore::timex
