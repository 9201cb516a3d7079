// Quoted literals of texts and runes, as the system's messages and stored
// texts write them, and the reverse.
//
//   convoy::Quote("tab\there \xe4\xb8\xad")        == R"("tab\there 中")"
//   convoy::QuoteToASCII("\xe4\xb8\xad\xff")        == R"("\u4e2d\xff")"
//   convoy::QuoteRune(U'\n')                       == R"('\n')"
//   convoy::Unquote(R"("a\x41\u00e9")").value()    == "aA\xc3\xa9"
#pragma once

#include <string>
#include <string_view>

#include "lib/platform/error.h"

namespace convoy {

// "invalid syntax": what Unquote and UnquoteChar fail with.
extern const Error ErrSyntax;

// A double-quoted literal: \" and \\ escaped, printable runes (IsPrint) as
// they are, \a \b \f \n \r \t \v by name, other controls and bytes that are
// not UTF-8 as \xHH, other runes as \uHHHH or \UHHHHHHHH (lower-case hex).
std::string Quote(std::string_view s);
void AppendQuote(std::string& out, std::string_view s);

// As Quote, but only printable ASCII stays as it is.
std::string QuoteToASCII(std::string_view s);
void AppendQuoteToASCII(std::string& out, std::string_view s);

// A single-quoted rune literal; an invalid rune is quoted as U+FFFD.
std::string QuoteRune(char32_t r);
void AppendQuoteRune(std::string& out, char32_t r);
std::string QuoteRuneToASCII(char32_t r);
void AppendQuoteRuneToASCII(std::string& out, char32_t r);

// The short form time and duration errors quote their input in: printable
// ASCII as it is (\" and \\ escaped), every other byte as \xHH.
std::string QuoteHexBytes(std::string_view s);

// Whether `s` can stand between back quotes unchanged: valid UTF-8 without
// controls other than tab, back quotes or a byte-order mark.
bool CanBackquote(std::string_view s);

// The value of a hex digit, -1 for any other character.
int HexDigitValue(char c);

// One character or escape at the start of the body of a literal delimited by
// `quote` (an unescaped `quote` is an error; \' and \" are taken only inside
// their own kind of quotes). `multibyte` is false where `value` is one byte
// (plain ASCII, \x and octal escapes) and true where it is a rune to encode.
struct UnquotedChar {
  char32_t value;
  bool multibyte;
  size_t width;  // bytes of the input taken
};
Result<UnquotedChar> UnquoteChar(std::string_view s, char quote);

// Removes one level of quoting from a "double-quoted" (escapes read),
// `back-quoted` (carriage returns dropped) or 'c' single-rune literal.
// Anything else, or anything after the closing quote, fails with ErrSyntax.
Result<std::string> Unquote(std::string_view s);

}  // namespace convoy
