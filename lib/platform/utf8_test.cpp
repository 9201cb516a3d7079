#include "lib/platform/utf8.h"

#include <gtest/gtest.h>

namespace convoy {
namespace {

TEST(Utf8, DecodeRuneTakesOneValidSequenceOrOneByte) {
  struct Case {
    std::string in;
    char32_t rune;
    size_t width;
  };
  const Case cases[] = {
      {"", kRuneError, 0},
      {"a", 'a', 1},
      {std::string("\0z", 2), 0, 1},
      {"\xc3\xa9!", 0xE9, 2},
      {"\xe4\xb8\xad", 0x4E2D, 3},
      {"\xef\xbf\xbd", 0xFFFD, 3},  // a real U+FFFD is not an error
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\x80", kRuneError, 1},              // a lone continuation byte
      {"\xc0\x80", kRuneError, 1},          // overlong
      {"\xe0\x80\xaf", kRuneError, 1},      // overlong
      {"\xed\xa0\x80", kRuneError, 1},      // a surrogate
      {"\xf4\x90\x80\x80", kRuneError, 1},  // past U+10FFFF
      {"\xe4\xb8", kRuneError, 1},          // cut short
      {"\xe4\x41\x41", kRuneError, 1},      // not followed by continuation bytes
      {"\xff", kRuneError, 1},
  };
  for (const Case& c : cases) {
    DecodedRune d = DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << testing::PrintToString(c.in);
    EXPECT_EQ(d.width, c.width) << testing::PrintToString(c.in);
  }
}

TEST(Utf8, AppendRuneWritesTheShortestFormAndReplacesInvalidRunes) {
  struct Case {
    char32_t rune;
    std::string out;
  };
  const Case cases[] = {
      {0, std::string("\0", 1)}, {0x7F, "\x7f"},         {0x80, "\xc2\x80"},
      {0x7FF, "\xdf\xbf"},       {0x800, "\xe0\xa0\x80"}, {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"}, {0x10FFFF, "\xf4\x8f\xbf\xbf"},
      {0xD800, "\xef\xbf\xbd"},  {0xDFFF, "\xef\xbf\xbd"}, {0x110000, "\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    AppendRune(out, c.rune);
    EXPECT_EQ(out, "x" + c.out) << std::hex << static_cast<uint32_t>(c.rune);
    EXPECT_EQ(ValidRune(c.rune), c.rune < 0xD800 || (c.rune > 0xDFFF && c.rune <= 0x10FFFF));
  }
}

TEST(Utf8, ValidityAndRuneCount) {
  struct Case {
    std::string in;
    bool valid;
    size_t runes;
  };
  const Case cases[] = {
      {"", true, 0},
      {"Hello, \xe4\xb8\x96\xe7\x95\x8c", true, 9},
      {"\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", true, 2},
      {"a\xff", false, 2},
      {"\xff\xfe", false, 2},
      {"a\xe4\xb8", false, 3},  // each byte of a cut sequence counts on its own
      {"\xed\xa0\x80", false, 3},
      {"\xc0\xaf", false, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidUTF8(c.in), c.valid) << testing::PrintToString(c.in);
    EXPECT_EQ(RuneCount(c.in), c.runes) << testing::PrintToString(c.in);
  }
}

TEST(Utf8, IsPrintKeepsGraphicRunesAndTheAsciiSpaceOnly) {
  for (char32_t r : {U'a', U' ', U'~', U'\u00a1', U'\u00e9', U'\u00ff', U'\u263a', U'\u4e2d', U'\ufffd',
                     U'\U0001f600', U'\U00020000'}) {
    EXPECT_TRUE(IsPrint(r)) << std::hex << static_cast<uint32_t>(r);
  }
  for (char32_t r : {U'\0', U'\t', U'\n', U'\x7f', U'\u0080', U'\u009f', U'\u00a0', U'\u00ad', U'\u1680', U'\u2000',
                     U'\u200b', U'\u2028', U'\u2029', U'\u3000', U'\ufeff', U'\ue000', U'\ufffe', U'\uffff',
                     U'\U0001fffe', U'\U000f0000', U'\U0010ffff', char32_t{0xD800}, char32_t{0x110000}}) {
    EXPECT_FALSE(IsPrint(r)) << std::hex << static_cast<uint32_t>(r);
  }
}

}  // namespace
}  // namespace convoy
