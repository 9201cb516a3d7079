#include "lib/rpc/pkg/rpctimeout/item_rpc_timeout.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/rpc/pkg/limiter/item_limiter.h"

namespace brisk::rpctimeout {
namespace {

using namespace std::chrono_literals;

TEST(RPCTimeoutItem, TimeoutsCopiesAndEquality) {
  auto item = RPCTimeoutInitializer()(R"({"rpc_timeout_ms":1500,"conn_timeout_ms":0})");
  ASSERT_TRUE(item) << item.error().Text();
  const auto& t = dynamic_cast<const RPCTimeout&>(**item);
  EXPECT_EQ(t.RPCTimeout(), 1500ms);
  EXPECT_EQ(t.ReadWriteTimeout(), 1500ms);
  EXPECT_EQ(t.ConnectTimeout(), 0ms);
  EXPECT_TRUE((*item)->EqualsTo(*(*item)->DeepCopy()));
  auto empty = RPCTimeoutInitializer()("{}");
  EXPECT_FALSE((*item)->EqualsTo(**empty));
  EXPECT_EQ(dynamic_cast<const RPCTimeout&>(**empty).RPCTimeoutMS, 0);
  EXPECT_FALSE(RPCTimeoutInitializer()(R"({"rpc_timeout_ms":"1500"})"));
  // Items of two kinds are never compared.
  limiter::LimiterConfig other;
  EXPECT_THROW((void)(*item)->EqualsTo(other), std::logic_error);
}

TEST(LimiterConfigItem, MissingKeysStayZero) {
  auto item = limiter::LimiterConfigInitializer()(R"({"connection_limit":100})");
  ASSERT_TRUE(item);
  const auto& l = dynamic_cast<const limiter::LimiterConfig&>(**item);
  EXPECT_EQ(l.ConnectionLimit, 100);
  EXPECT_EQ(l.QPSLimit, 0);
  EXPECT_TRUE((*item)->EqualsTo(*(*item)->DeepCopy()));
  EXPECT_FALSE((*item)->EqualsTo(**limiter::LimiterConfigInitializer()(R"({"connection_limit":100,"qps_limit":1})")));
  EXPECT_FALSE(limiter::LimiterConfigInitializer()(R"({"qps_limit":true})"));
}

}  // namespace
}  // namespace brisk::rpctimeout
