#include "lib/rpc/pkg/utils/json_map.h"

#include <gtest/gtest.h>

namespace brisk::utils {
namespace {

TEST(Map2JSONStr, EmptyAndSingle) {
  EXPECT_EQ(*Map2JSONStr(nullptr), "{}");
  EXPECT_EQ(*Map2JSONStr(StrMap{}), "{}");
  EXPECT_EQ(*Map2JSONStr(StrMap{{"a", "b"}}), R"({"a":"b"})");
}

TEST(Map2JSONStr, Escapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a<b&c>d", R"(a\u003cb\u0026c\u003ed)"},
      {"x\ty", R"(x\ty)"},
      {"q\"q", R"(q\"q)"},
      {"b\\s", R"(b\\s)"},
      {"\n\r", R"(\n\r)"},
      {"\b", R"(\u0008)"},
      {"\f", R"(\u000c)"},
      {std::string(1, '\0'), R"(\u0000)"},
      {"a/b\x7f", "a/b\x7f"},
      {"\xff", R"(\ufffd)"},
      {"\xc0\xaf", R"(\ufffd\ufffd)"},          // overlong "/"
      {"\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},  // encoded surrogate
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"(\u2028|\u2029)"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    auto got = Map2JSONStr(StrMap{{"k", c.in}});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, "{\"k\":\"" + c.want + "\"}") << c.want;
  }
}

TEST(JSONStr2Map, Accepts) {
  struct Case {
    std::string in;
    StrMap want;
  } cases[] = {
      {"null", {}},
      {"nullgarbage", {}},
      {"{}", {}},
      {"{ }", {}},
      {R"(  {"a":"b"})", {{"a", "b"}}},
      {R"({ "a" : "b" , "c":"d" })", {{"a", "b"}, {"c", "d"}}},
      {R"({"a":null})", {{"a", ""}}},
      {R"({null:"v"})", {{"", "v"}}},
      {R"({"a":"1","a":"2"})", {{"a", "2"}}},
      {R"({"a":"b"{"c":"d"})", {{"a", "b"}, {"c", "d"}}},
      {R"({"a":"b"x"c":"d"})", {{"a", "b"}}},
      {R"({"e":"\u00e9"})", {{"e", "\xc3\xa9"}}},
      {R"({"e":"\u00E9"})", {{"e", "\xc3\xa9"}}},
      {R"({"e":"\uD83D\uDE00"})", {{"e", "\xf0\x9f\x98\x80"}}},
      {R"({"e":"\uD800"})", {{"e", "\xef\xbf\xbd"}}},
      {R"({"e":"\uD800\u0041"})", {{"e", "\xef\xbf\xbd" "A"}}},
      {R"({"e":"\uDC00\uD800"})", {{"e", "\xef\xbf\xbd\xef\xbf\xbd"}}},
      {R"({"e":"\uD800\n"})", {{"e", "\xef\xbf\xbd\n"}}},
      {R"({"e":"\"\/\\\b\f\n\r\t"})", {{"e", "\"/\\\b\f\n\r\t"}}},
      {"{\"raw\":\"\x01\xff\"}", {{"raw", "\x01\xff"}}},
  };
  for (const auto& c : cases) {
    auto got = JSONStr2Map(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(JSONStr2Map, Refuses) {
  struct Case {
    std::string in, err;
  } cases[] = {
      {"", "nextToken no more data"},
      {"   ", "json str is invalid"},
      {R"({"a":"b"} )", "json str is invalid"},
      {"[]", "json str is invalid"},
      {"nul", "json str is invalid"},
      {R"({"a":1})", "json str is invalid, expects '\"' or n, but found 1"},
      {R"({"a":true})", "json str is invalid, expects '\"' or n, but found t"},
      {R"({"a":{}})", "json str is invalid, expects '\"' or n, but found {"},
      {R"({"a":[]})", "json str is invalid, expects '\"' or n, but found ["},
      {R"({"a":nul})", "json str is invalid, expects '\"' or n, but found n"},
      {R"({"a":"b",})", "json str is invalid, expects '\"' or n, but found }"},
      {R"({"a":"b})", "json str is invalid, expects '\"' or n, but found }"},
      {"{\"a\":\xc3}", "json str is invalid, expects '\"' or n, but found \xc3\x83"},
      {R"({"a" "b"})", "json str is invalid, expect ':' after object field, but found \""},
      {R"({"a":"\x"})", "invalid escape char after \\"},
      {R"({"a":"\u12G4"})", "unicode invalid: expects 0~9 or a~f, but found G"},
      {"{\"a\":\"\\u12}", "unicode invalid: expects 0~9 or a~f, but found }"},
      {"{\"a\":\"x\\}", "invalid escape char after \\"},
  };
  for (const auto& c : cases) {
    auto got = JSONStr2Map(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().Text(), c.err) << c.in;
  }
}

TEST(JSONMap, RoundTrip) {
  StrMap m{{"k1", "plain"}, {"<&>", "tab\there \"q\" \\ /"}, {"", ""}, {"\xc3\xa9\xe2\x80\xa8", "\x01\x1f"},
           {"emoji", "\xf0\x9f\x98\x80"}};
  auto text = Map2JSONStr(m);
  ASSERT_TRUE(text.has_value());
  auto back = JSONStr2Map(*text);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(*back, m);
}

}  // namespace
}  // namespace brisk::utils
