#include "lib/platform/quote.h"

#include <gtest/gtest.h>

namespace convoy {
namespace {

TEST(Quote, TextsInBothForms) {
  struct Case {
    std::string in;
    const char* quoted;
    const char* ascii;
  };
  const Case cases[] = {
      {"", R"("")", R"("")"},
      {"\a\b\f\r\n\t\v", R"("\a\b\f\r\n\t\v")", R"("\a\b\f\r\n\t\v")"},
      {"\\", R"("\\")", R"("\\")"},
      {"\"Fran & Freddie's Diner\t\xe2\x98\xba\"", R"("\"Fran & Freddie's Diner\t☺\"")",
       R"("\"Fran & Freddie's Diner\t\u263a\"")"},
      {"abc\xff" "def", R"("abc\xffdef")", R"("abc\xffdef")"},
      {"\xe2\x98\xba", R"("☺")", R"("\u263a")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")", R"("\U0010ffff")"},
      {"\x04", R"("\x04")", R"("\x04")"},
      {std::string("\0", 1), R"("\x00")", R"("\x00")"},
      {"\x7f", R"("\x7f")", R"("\x7f")"},
      {"!\xc2\xa0!\xe2\x80\x80!\xe3\x80\x80!", R"("!\u00a0!\u2000!\u3000!")", R"("!\u00a0!\u2000!\u3000!")"},
      {"\xef\xbb\xbf", R"("\ufeff")", R"("\ufeff")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")", R"("\xed\xa0\x80")"},  // an encoded surrogate is three bad bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.in), c.quoted);
    EXPECT_EQ(QuoteToASCII(c.in), c.ascii);
    std::string out = "x=";
    AppendQuote(out, c.in);
    EXPECT_EQ(out, std::string("x=") + c.quoted);
    out = "x=";
    AppendQuoteToASCII(out, c.in);
    EXPECT_EQ(out, std::string("x=") + c.ascii);
  }
}

TEST(Quote, RunesInBothForms) {
  struct Case {
    char32_t in;
    const char* quoted;
    const char* ascii;
  };
  const Case cases[] = {
      {'a', "'a'", "'a'"},
      {'\a', R"('\a')", R"('\a')"},
      {'\\', R"('\\')", R"('\\')"},
      {'\'', R"('\'')", R"('\'')"},
      {'"', R"('"')", R"('"')"},
      {0xFF, "'\xc3\xbf'", R"('\u00ff')"},
      {0x263A, "'\xe2\x98\xba'", R"('\u263a')"},
      {0xDEAD, "'\xef\xbf\xbd'", R"('\ufffd')"},
      {0xFFFD, "'\xef\xbf\xbd'", R"('\ufffd')"},
      {0x10FFFF, R"('\U0010ffff')", R"('\U0010ffff')"},
      {0x110000, "'\xef\xbf\xbd'", R"('\ufffd')"},
      {0x04, R"('\x04')", R"('\x04')"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteRune(c.in), c.quoted);
    EXPECT_EQ(QuoteRuneToASCII(c.in), c.ascii);
  }
}

TEST(Quote, HexBytesForm) {
  EXPECT_EQ(QuoteHexBytes(""), R"("")");
  EXPECT_EQ(QuoteHexBytes("1h\"\\x~\x7f"), "\"1h\\\"\\\\x~\x7f\"");  // DEL is not escaped here
  EXPECT_EQ(QuoteHexBytes("3\tm\xc2\xb5s\xff"), R"("3\x09m\xc2\xb5s\xff")");
}

TEST(Quote, CanBackquote) {
  struct Case {
    std::string in;
    bool ok;
  };
  const Case cases[] = {
      {"", true},          {"`", false},        {std::string("\0", 1), false}, {"\x1f", false},
      {"\t", true},        {"\n", false},       {"\x7f", false},               {"\xff", false},
      {"\xef\xbb\xbf", false}, {"\xe2\x98\xba", true}, {"0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_{|}~", true},
  };
  for (const Case& c : cases) EXPECT_EQ(CanBackquote(c.in), c.ok) << testing::PrintToString(c.in);
}

TEST(Unquote, ReadsEveryLiteralForm) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {R"("")", ""},
      {R"("abc")", "abc"},
      {R"("☺")", "\xe2\x98\xba"},
      {R"("\xFF")", "\xff"},
      {R"("\377")", "\377"},
      {R"("\u1234")", "\xe1\x88\xb4"},
      {R"("\U00010111")", "\xf0\x90\x84\x91"},
      {R"("\U0001011111")", "\xf0\x90\x84\x91" "11"},
      {R"("\a\b\f\n\r\t\v\\\"")", "\a\b\f\n\r\t\v\\\""},
      {R"("'")", "'"},
      {R"("\x41\101")", "AA"},
      {"\"a\xff\"", "a\xef\xbf\xbd"},  // a byte that is not UTF-8 reads as U+FFFD
      {R"('a')", "a"},
      {R"('☹')", "\xe2\x98\xb9"},
      {R"('\a')", "\a"},
      {R"('\x10')", "\x10"},
      {R"('\377')", "\377"},
      {R"('\u1234')", "\xe1\x88\xb4"},
      {R"('\U00010111')", "\xf0\x90\x84\x91"},
      {R"('\'')", "'"},
      {R"('"')", "\""},
      {"``", ""},
      {"`abc`", "abc"},
      {R"(`\xFF`)", R"(\xFF)"},
      {"`\n`", "\n"},
      {"`a\rb`", "ab"},
  };
  for (const Case& c : cases) {
    auto r = Unquote(c.in);
    ASSERT_TRUE(r) << c.in;
    EXPECT_EQ(*r, c.out) << c.in;
  }
}

TEST(Unquote, RejectsWhatIsNotOneLiteral) {
  for (const char* bad :
       {"", "\"", "\"a", "\"'", "b\"", "\"\\\"", R"("\9")", R"("\19")", R"("\129")", R"('\')", R"('\9')",
        R"('\19')", R"('\129')", "'ab'", "''", R"("\x1!")", R"("\U12345678")", R"("\z")", "`", "`xxx", "``x\r",
        "`\"", R"("\'")", R"('\"')", "\"\n\"", "\"\\n\n\"", "'\n'", R"("\udead")", R"("\ud83d\ude4f")",
        "\"a\"b\"", "You can't unquote a string without quotes", "'\xe2\x98\xb9\xe2\x98\xb9'"}) {
    auto r = Unquote(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), ErrSyntax) << bad;
    EXPECT_EQ(r.error().Text(), "invalid syntax");
  }
}

TEST(Unquote, UndoesQuote) {
  for (std::string s : {std::string(""), std::string("tab\there"), std::string("\x01\x7f\xff\xfe"),
                        std::string("\xe4\xb8\xad\xf0\x9f\x98\x80\xc2\x85\xe2\x80\xa8\"\\'")}) {
    for (const std::string& q : {Quote(s), QuoteToASCII(s)}) {
      auto back = Unquote(q);
      ASSERT_TRUE(back) << q;
      EXPECT_EQ(*back, s) << q;
    }
  }
}

}  // namespace
}  // namespace convoy
