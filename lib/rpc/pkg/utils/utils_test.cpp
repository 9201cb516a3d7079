#include <gtest/gtest.h>

#include <any>
#include <limits>

#include "lib/rpc/pkg/utils/counters.h"
#include "lib/rpc/pkg/utils/netaddr.h"
#include "lib/rpc/pkg/utils/slice.h"
#include "lib/rpc/pkg/utils/strconv.h"

namespace brisk::utils {
namespace {

TEST(MaxCounter, StopsAtMaximum) {
  MaxCounter c(2);
  EXPECT_TRUE(c.Inc());
  EXPECT_TRUE(c.Inc());
  EXPECT_FALSE(c.Inc());
  EXPECT_EQ(c.Now(), 2);
  c.DecN(2);
  EXPECT_TRUE(c.Inc());
  EXPECT_EQ(c.Now(), 1);
}

TEST(GetUIntLen, Digits) {
  struct Case {
    uint64_t n;
    int want;
  } cases[] = {{0, 1}, {9, 1}, {10, 2}, {99, 2}, {100, 3}, {std::numeric_limits<uint64_t>::max(), 20}};
  for (auto c : cases) EXPECT_EQ(GetUIntLen(c.n), c.want) << c.n;
}

TEST(Slice, PopEmptyAndOrder) {
  Slice s;
  EXPECT_FALSE(s.Pop().has_value());
  EXPECT_EQ(s.Len(), 0u);
  s.Push(1);
  s.Push(std::string("two"));
  EXPECT_EQ(std::any_cast<std::string>(*s.Pop()), "two");
  EXPECT_EQ(std::any_cast<int>(*s.Pop()), 1);
}

namespace ns {
std::string optionName() { return GetFuncName(); }
}  // namespace ns

TEST(GetFuncName, QualifiedName) {
  EXPECT_EQ(ns::optionName(), "brisk::utils::{anonymous}::ns::optionName");
}

TEST(Views, ShareBytes) {
  std::string s = "abc";
  auto b = StringToSliceByte(s);
  EXPECT_EQ(b.size(), 3u);
  EXPECT_EQ(static_cast<const void*>(b.data()), static_cast<const void*>(s.data()));
  EXPECT_EQ(SliceByteToString(b).data(), s.data());
  EXPECT_EQ(NewNetAddr("tcp", "1.2.3.4:80").String(), "1.2.3.4:80");
}

}  // namespace
}  // namespace brisk::utils
