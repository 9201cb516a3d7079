#include "lib/objstore/auth/canonical.h"

#include <gtest/gtest.h>

#include "lib/objstore/auth/digest.h"

namespace objstore::auth {
namespace {

TEST(URIEncode, EscapesEverythingButUnreservedBytes) {
  struct Case {
    std::string in;
    bool slash;
    std::string want;
  } cases[] = {
      {"azAZ09-_.~/", false, "azAZ09-_.~/"},
      {"a b", false, "a%20b"},
      {"a+b", false, "a%2Bb"},
      {"100%", false, "100%25"},
      {"\xC3\xA9", false, "%C3%A9"},  // each byte of a two-byte letter, upper-case digits
      {"\xE9", true, "%E9"},
      {"a/b", true, "a%2Fb"},
      {"~", true, "~"},
      {"", true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(URIEncode(c.in, c.slash), c.want) << c.in;
}

TEST(encodePath, EmptyPathIsSlashAndSlashesStay) {
  EXPECT_EQ(encodePath(""), "/");
  EXPECT_EQ(encodePath("/a b/c"), "/a%20b/c");
}

TEST(encodeQuery, SortsByRawNameAndKeepsValueOrder) {
  // b (one value) and a (two values): a's pairs first, in their stored order.
  EXPECT_EQ(encodeQuery(KVs{{"b", {"1"}}, {"a", {"z", "y"}}}), "a=z&a=y&b=1");
  // Upper case sorts before lower case; empty values keep '='; no values write nothing.
  EXPECT_EQ(encodeQuery(KVs{{"uploadId", {"u"}}, {"X-Nox-Date", {"d"}}, {"acl", {""}}, {"none", {}}}),
            "X-Nox-Date=d&acl=&uploadId=u");
  EXPECT_EQ(encodeQuery(KVs{{"k", {"a/b ~\xE9"}}}), "k=a%2Fb%20~%E9");
  EXPECT_EQ(encodeQuery(KVs{}), "");
  // The S3 form sorts encoded pairs, values included.
  EXPECT_EQ(encodeQuery(S3V4Scheme(), KVs{{"b", {"1"}}, {"a", {"z", "y"}}}), "a=y&a=z&b=1");
}

TEST(NormalizeHeaderValue, TrimsAndFoldsWhiteSpace) {
  EXPECT_EQ(NormalizeHeaderValue("  a   b \t\t c  "), "a b c");
  EXPECT_EQ(NormalizeHeaderValue("\t"), "");
  EXPECT_EQ(NormalizeHeaderValue("x"), "x");
}

TEST(Digest, KnownAnswers) {
  EXPECT_EQ(SHA256Hex(""), kEmptySHA256);
  // RFC 4231 test case 2.
  EXPECT_EQ(HexLower(hmacSHA256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // RFC 4231 test case 6: a key longer than the block is hashed first.
  EXPECT_EQ(HexLower(hmacSHA256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  EXPECT_EQ(SHA256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Base64URLUnpadded("\xfb\xff"), "-_8");
  EXPECT_EQ(Base64URLUnpadded("abc"), "YWJj");
}

TEST(ISOBasicTimestamp, SixteenCharactersInUTC) {
  const convoy::TimePoint t{std::chrono::seconds(1706745599) + std::chrono::milliseconds(999)};
  EXPECT_EQ(ISOBasicTimestamp(t), "20240131T235959Z");
}

}  // namespace
}  // namespace objstore::auth
