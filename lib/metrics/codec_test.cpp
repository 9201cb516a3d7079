#include "lib/metrics/codec.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>

namespace metrics::flat {
namespace {

std::string hex(const Buffer& b) {
  std::string s;
  for (unsigned char c : b) s += fmt::format("{:02X} ", c);
  if (!s.empty()) s.pop_back();
  return s;
}

TEST(Codec, Encoders) {
  Buffer b;
  EXPECT_EQ(hex(EncodeStr(b, "")), "00 00 00 00");
  b.clear();
  EXPECT_EQ(hex(EncodeDoubleV3(b, 1.0)), "08 00 00 00 00 00 00 00 00 00 F0 3F");
  b.clear();
  EXPECT_EQ(hex(Tags{}.Encode(b)), "00 00 00 00");
  b.clear();
  EXPECT_EQ(hex(Tags{{"a", "b"}}.Encode(b)), "02 00 00 00 01 00 00 00 61 01 00 00 00 62");
  b.clear();
  EncodeInt32(b, -2);
  EncodeInt8(b, -1);
  EncodeInt64(b, 0x0102030405060708);
  EXPECT_EQ(hex(b), "FE FF FF FF FF 08 07 06 05 04 03 02 01");
  FillBackInt32(b, 0, 7);
  FillBackInt8(b, 4, 9);
  EXPECT_EQ(hex(b), "07 00 00 00 09 08 07 06 05 04 03 02 01");
  EXPECT_EQ(DecodeUint32(b), 7u);
  b.clear();
  std::vector<double> vs{1.0, 2.0};
  EXPECT_EQ(EncodeFloatArrayV3(b, vs).size(), 4u + 24u);
  EXPECT_EQ(SizeOfVStr("abc"), 7u);
}

TEST(Codec, Fnv) {
  EXPECT_EQ(Fnv32a({}), 0u);
  EXPECT_EQ(Fnv32a({""}), 2166136261u);
  EXPECT_EQ(Fnv32a({"ab", "c"}), Fnv32a({"abc"}));
  EXPECT_EQ(Fnv32a({"a"}), 0xE40C292Cu);  // the published FNV-1a value of "a"
  EXPECT_EQ(Fnv32aTags(std::vector<Tag>{{"a", "b"}}), Fnv32aTags(std::vector<Tag>{{"ab", ""}}));
  EXPECT_EQ(Fnv32aTags(std::vector<Tag>{}), 0u);
  EXPECT_EQ(Fnv32aTags(std::vector<Tag>{{"a", "b"}}), Fnv32a({"ab"}));
}

TEST(Codec, NameAndTagValueChecks) {
  struct Case {
    std::string s;
    bool name, value;
  };
  const Case cases[] = {
      {"cpu.usage_total", true, true},
      {"a:b/c", true, true},
      {"50%", true, true},
      {"", false, false},
      {"a b", false, true},
      {"a,b", false, false},
      {"a=b", false, true},
      {"x=1;y=2", false, true},
      {"[v]", false, true},
      {"C:\\dir\\file", false, true},
      {" lead", false, false},
      {"trail ", false, false},
      {"a|b", false, false},
      {"{b}", false, false},
      {"\"q\"", false, false},
      {"caf\xC3\xA9", false, false},
      {std::string(255, 'a'), true, true},
      {std::string(256, 'a'), false, false},
      {std::string(16, 'a') + "\x80", false, false},
      {"\x80" + std::string(16, 'a'), false, false},
      {std::string(7, 'a') + "\x80" + std::string(9, 'a'), false, false},
      {std::string(40, 'z') + "(", false, false},
      {std::string(20, 'k') + "\x7f" + std::string(20, 'k'), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidName(c.s), c.name) << c.s;
    EXPECT_EQ(IsValidTagValue(c.s), c.value) << c.s;
  }
}

TEST(Codec, VectorAndScalarPathsAgree) {
  EXPECT_TRUE(hasSSSE3());  // the build machines have it; the scalar path is held to it below
  std::mt19937 rng(7);
  for (int i = 0; i < 200000; i++) {
    size_t len = 16 + rng() % 48;
    std::string s(len, 'a');
    // Mostly allowed bytes with an occasional arbitrary one, so both answers occur.
    for (auto& ch : s) ch = static_cast<char>(rng() % 8 == 0 ? rng() % 256 : 'a' + rng() % 26);
    for (bool names : {true, false}) ASSERT_EQ(checkSimd(s, names), checkScalar(s, names)) << s;
  }
  for (int ch = 0; ch < 256; ch++) {
    std::string s(32, 'a');
    s[5] = static_cast<char>(ch);
    for (bool names : {true, false}) ASSERT_EQ(checkSimd(s, names), checkScalar(s, names)) << ch;
  }
}

TEST(Codec, Packets) {
  PacketPtr p = NewPacket(3);
  EXPECT_EQ(p->b, std::string(3, '\0'));
  p->b.append("xyz");
  PutPacket(std::move(p));
  PacketPtr q = NewPacket(0);
  EXPECT_TRUE(q->b.empty());
  EXPECT_GE(q->b.capacity(), 256u);
  PutPacket(std::move(q));
}

}  // namespace
}  // namespace metrics::flat
