#include "lib/env/logid.h"

#include <gtest/gtest.h>

#include <memory>

#include "lib/env/metainfo.h"

namespace env {
namespace {

TEST(LogIdTest, FormatForAGivenAddressAndTime) {
  convoy::ManualClock clock(convoy::TimePoint(std::chrono::milliseconds(1700000000123)));
  logid::Generator gen(ParseIP("10.1.2.3"), &clock);
  EXPECT_EQ(gen.addressPart(), "00000000000000000000ffff0a010203");
  for (int i = 0; i < 2000; ++i) {
    std::string id = gen.GenLogID();
    ASSERT_EQ(id.size(), 53u);
    EXPECT_EQ(id.substr(0, 15), "021700000000123");
    EXPECT_EQ(id.substr(15, 32), "00000000000000000000ffff0a010203");
    std::string rnd = id.substr(47);
    unsigned long v = std::stoul(rnd, nullptr, 16);
    ASSERT_GE(v, 0x100000u);
    ASSERT_LE(v, 0xffffffu);
    ASSERT_EQ(rnd.find_first_not_of("0123456789abcdef"), std::string::npos) << rnd;
  }
  logid::Generator none(std::nullopt, &clock);
  EXPECT_EQ(none.GenLogID().substr(15, 32), std::string(32, '0'));
  EXPECT_EQ(none.GenLogID().size(), 53u);
  logid::Generator v6(ParseIP("fd00::1"), &clock);
  EXPECT_EQ(v6.addressPart(), "fd000000000000000000000000000001");
}

TEST(LogIdTest, ContextValues) {
  using namespace ctxvalues;
  convoy::Context bg = convoy::Background();
  EXPECT_EQ(LogIDDefault(bg), "-");
  EXPECT_EQ(LogIDDefault(nullptr), "-");
  EXPECT_EQ(LogIDDefault(SetLogID(bg, "")), "-");
  auto ctx = SetLogID(bg, "abc");
  EXPECT_EQ(LogID(ctx), (std::pair<std::string, bool>{"abc", true}));
  // Any component storing a text under the key is read back; a number is not.
  EXPECT_EQ(LogID(convoy::WithValue(bg, "K_LOGID", std::any(std::string("x")))).first, "x");
  auto text = std::make_shared<std::string>("viaptr");
  EXPECT_EQ(LogID(convoy::WithValue(bg, "K_LOGID", std::any(text))).first, "viaptr");
  EXPECT_FALSE(LogID(convoy::WithValue(bg, "K_LOGID", std::any(std::shared_ptr<std::string>()))).second);
  EXPECT_FALSE(LogID(convoy::WithValue(bg, "K_LOGID", std::any(42))).second);
}

TEST(LogIdTest, MetadataForwarding) {
  auto ctx = metainfo::WithValue(convoy::Background(), "k", "v");
  ctx = metainfo::WithPersistentValue(ctx, "p", "q");
  EXPECT_EQ(metainfo::GetAllValues(ctx).at("k"), "v");
  EXPECT_EQ(metainfo::GetPersistentValue(ctx, "p"), (std::pair<std::string, bool>{"q", true}));
  EXPECT_TRUE(metainfo::GetAllValues(convoy::Background()).empty());
}

}  // namespace
}  // namespace env
