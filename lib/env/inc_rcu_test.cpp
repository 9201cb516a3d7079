#include "lib/env/inc_rcu.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "lib/env/caller.h"

namespace env {
namespace {

TEST(IncRCUTest, SetKeepsTheFirstValueAndEmptyReadsAsMissing) {
  IncRCU<std::string> c(4, 1000);
  EXPECT_FALSE(c.GetByI64(1));
  EXPECT_FALSE(c.SetByI64(1, "a"));
  EXPECT_TRUE(c.SetByI64(1, "b"));
  EXPECT_EQ(c.GetByI64(1), "a");
  EXPECT_FALSE(c.SetByI64(2, ""));
  EXPECT_FALSE(c.GetByI64(2));
  EXPECT_FALSE(c.SetByI64(2, "now"));  // an empty value counts as absent
  EXPECT_EQ(c.GetByI64(2), "now");
}

TEST(IncRCUTest, WithoutCasAttemptsEverythingGoesToTheOverflowMap) {
  IncRCU<int> c(4, 0);
  EXPECT_FALSE(c.SetByI64(7, 70));
  EXPECT_TRUE(c.inOverflow(7));
  EXPECT_EQ(c.GetByI64(7), 70);
  EXPECT_TRUE(c.inOverflow(7));  // promotion fails the same way and leaves it there
  EXPECT_TRUE(c.SetByI64(7, 71));
  EXPECT_EQ(c.GetByI64(7), 70);
}

TEST(IncRCUTest, ConcurrentWritersLoseNothing) {
  IncRCU<int> c(4, 3);
  std::vector<std::jthread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        c.SetByI64(t * 1000 + i, t * 1000 + i + 1);
        c.GetByI64(i);
      }
    });
  }
  ts.clear();
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 300; ++i) ASSERT_EQ(c.GetByI64(t * 1000 + i), t * 1000 + i + 1);
  }
}

__attribute__((noinline)) CallerInfo whoCalledMe(int skip) { return PhysicCaller(skip); }
__attribute__((noinline)) CallerInfo logicalHere() {
  CallerInfo r = Caller(0);
  asm volatile("" ::: "memory");
  return r;
}
__attribute__((noinline)) CallerInfo outer(int skip) {
  CallerInfo r = whoCalledMe(skip);
  asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
  return r;
}

TEST(CallerTest, DepthsAndTheEndOfTheStack) {
  CallerInfo inF = outer(0);  // the call of PhysicCaller inside whoCalledMe
  CallerInfo inCaller = outer(1);  // the call of whoCalledMe inside outer
  ASSERT_TRUE(inF.found);
  ASSERT_TRUE(inCaller.found);
  EXPECT_GE(inF.pc, reinterpret_cast<uintptr_t>(&whoCalledMe));
  EXPECT_GE(inCaller.pc, reinterpret_cast<uintptr_t>(&outer));
  EXPECT_LT(inCaller.pc - reinterpret_cast<uintptr_t>(&outer), 256u);
  EXPECT_LT(inF.pc - reinterpret_cast<uintptr_t>(&whoCalledMe), 256u);
  EXPECT_FALSE(inF.file.empty());
  // Caller(0) names the call inside the function that made it.
  CallerInfo here = logicalHere();
  ASSERT_TRUE(here.found);
  EXPECT_GE(here.pc, reinterpret_cast<uintptr_t>(&logicalHere));
  EXPECT_LT(here.pc - reinterpret_cast<uintptr_t>(&logicalHere), 256u);
  CallerInfo none = PhysicCaller(100000);
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.pc, 0u);
  EXPECT_EQ(none.file, "");
  // Logical and physical depth agree in a build without inline tables.
  EXPECT_EQ(outer(0).pc, inF.pc);
}

}  // namespace
}  // namespace env
