#include <gtest/gtest.h>

#include "server/model/model_log.h"
#include "server/model/quote.h"

namespace convoy::server::model {
namespace {

TEST(QuoteToASCII, EscapesEverythingOutsidePrintableASCII) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain key/with spaces~", R"("plain key/with spaces~")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"\xc2\x80", R"("\u0080")"},
      {"\xe4\xb8\xad\xe6\x96\x87", R"("\u4e2d\u6587")"},
      {"\xef\xbf\xbd", R"("\ufffd")"},        // a real U+FFFD
      {"\xf0\x9f\x98\x80", R"("\U0001f600")"},
      {"\xff", R"("\xff")"},                   // not UTF-8 at all
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},   // an encoded surrogate
      {"\xc0\xaf", R"("\xc0\xaf")"},           // an overlong form
      {"a\xc3", R"("a\xc3")"},                 // cut in the middle of a character
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    std::string q = QuoteToASCII(c.in);
    EXPECT_EQ(q, c.out);
    auto back = Unquote(q);
    ASSERT_TRUE(back) << q;
    EXPECT_EQ(*back, c.in) << q;
  }
}

TEST(Unquote, ReadsTheLiteralForms) {
  struct Case {
    const char* in;
    std::string out;
  };
  const Case cases[] = {
      {R"("\101\x41\u0041\U00000041")", "AAAA"},
      {R"("\377")", "\xff"},
      {"`raw \\n text\r`", "raw \\n text"},
      {R"('\'')", "'"},
      {"'\xe4\xb8\xad'", "\xe4\xb8\xad"},
      {"\"\xe4\xb8\xad\xff\"", "\xe4\xb8\xad\xff"},  // raw bytes inside quotes stay
  };
  for (const Case& c : cases) {
    auto r = Unquote(c.in);
    ASSERT_TRUE(r) << c.in;
    EXPECT_EQ(*r, c.out) << c.in;
  }
  for (const char* bad : {"", "\"", "abc", "\"abc", "\"a\"b\"", "\"a\nb\"", R"("\'")", R"("\x4g")", R"("\400")",
                          R"("\ud800")", R"("\U00110000")", R"("\q")", R"("\")", "'ab'", "''", "`a`b`"}) {
    auto r = Unquote(bad);
    EXPECT_FALSE(r) << bad;
    if (!r) {
      EXPECT_EQ(r.error(), ErrSyntax);
    }
  }
}

TEST(UnquoteString, KeepsWhatIsNotALiteral) {
  std::vector<std::string> lines;
  SetLogSink([&](LogLevel level, const std::string& line) {
    EXPECT_EQ(level, LogLevel::kDebug);
    lines.push_back(line);
  });
  EXPECT_EQ(UnquoteString(""), "");
  EXPECT_EQ(UnquoteString(R"("dir/\u4e2d")"), "dir/\xe4\xb8\xad");
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(UnquoteString("dir/plain"), "dir/plain");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "decode failed, err = invalid syntax");
  SetLogSink(nullptr);
}

}  // namespace
}  // namespace convoy::server::model
