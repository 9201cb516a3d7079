#include "lib/qgate/pb/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/qgate/pb/errors.h"
#include "lib/qgate/pb/test_bytes.h"

namespace qgate::pb {
namespace {

using testing::Bytes;
using testing::Hex;

TEST(Wire, SovProto) {
  struct Case {
    uint64_t x;
    int n;
  } cases[] = {{0, 1}, {1, 1}, {127, 1}, {128, 2}, {16383, 2}, {16384, 3}, {uint64_t(1) << 62, 9},
               {uint64_t(1) << 63, 10}, {~uint64_t(0), 10}};
  for (const auto& c : cases) EXPECT_EQ(sovProto(c.x), c.n) << c.x;
}

TEST(Wire, EncodeVarintEndsJustBeforeOffset) {
  Bytes b(12, 0xEE);
  EXPECT_EQ(encodeVarintProto(b, 12, 300), 10);
  EXPECT_EQ(b, Hex("EE EE EE EE EE EE EE EE EE EE AC 02"));
  EXPECT_EQ(encodeVarintProto(b, 10, ~uint64_t(0)), 0);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 10), Hex("FF FF FF FF FF FF FF FF FF 01"));
  EXPECT_EQ(encodeVarintProto(b, 1, 0), 0);
  EXPECT_EQ(b[0], 0);
}

TEST(Wire, SkipProtoMeasuresOneField) {
  struct Case {
    const char* name;
    const char* in;
    int64_t n;       // when no error
    std::string err;
  } cases[] = {
      {"varint", "10 AC 02 FF", 3, ""},
      {"fixed64", "11 01 02 03 04 05 06 07 08 09", 9, ""},
      {"fixed64 past the data is the caller's to test", "11 01", 9, ""},
      {"bytes", "12 02 61 62 63", 4, ""},
      {"bytes past the data", "12 05 61", 7, ""},
      {"fixed32", "15 01 02 03 04", 5, ""},
      {"group", "13 08 01 14 08", 4, ""},
      {"group closed by another number", "13 08 01 1C", 4, ""},
      {"nested groups", "13 1B 08 01 1C 14 00", 6, ""},
      {"group never closed", "13 08 01", 0, "unexpected EOF"},
      {"end group outside a group", "14", 0, "proto: unexpected end of group"},
      {"wire type 6", "16", 0, "proto: illegal wireType 6"},
      {"wire type 7 inside a group", "13 0F 14", 0, "proto: illegal wireType 7"},
      {"key overflow", "80 80 80 80 80 80 80 80 80 80 01", 0, "proto: integer overflow"},
      {"varint overflow", "08 FF FF FF FF FF FF FF FF FF FF", 0, "proto: integer overflow"},
      {"varint cut", "08 FF", 0, "unexpected EOF"},
      {"negative length", "12 80 80 80 80 80 80 80 80 80 01", 0, "proto: negative length found during unmarshaling"},
      {"length overflows the position", "12 FF FF FF FF FF FF FF FF 7F", 0,
       "proto: negative length found during unmarshaling"},
  };
  for (const auto& c : cases) {
    auto r = skipProto(Hex(c.in));
    if (c.err.empty()) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().Text();
      EXPECT_EQ(*r, c.n) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().Text(), c.err) << c.name;
    }
  }
}

TEST(Wire, SharedErrorsAreReturnedByIdentity) {
  EXPECT_EQ(skipProto(Hex("14")).error(), ErrUnexpectedEndOfGroupProto);
  EXPECT_EQ(skipProto(Hex("08")).error(), ErrUnexpectedEOF);
  EXPECT_EQ(skipProto(Hex("12 80 80 80 80 80 80 80 80 80 01")).error(), ErrInvalidLengthProto);
  EXPECT_EQ(skipProto(Hex("80 80 80 80 80 80 80 80 80 80")).error(), ErrIntOverflowProto);
}

TEST(Wire, DeepGroupsDoNotDeepenTheStack) {
  Bytes b(200000, 0x13);  // field 2, start group, 200000 times
  b.insert(b.end(), 200000, 0x14);
  auto r = skipProto(b);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 400000);
}

}  // namespace
}  // namespace qgate::pb
