// UTF-8 as the system's texts treat it: one rune decoded or appended at a
// time, invalid bytes read as U+FFFD of width 1, and the printable test that
// decides what quoting leaves as it is.
//
//   auto [r, w] = convoy::DecodeRune("\xe4\xb8\xad!");   // r == U'中', w == 3
//   std::string s;  convoy::AppendRune(s, 0x1F600);      // four bytes
//   convoy::RuneCount("a\xe4\xb8\xad") == 2;  convoy::IsPrint(U'\u00ad') == false
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace convoy {

inline constexpr char32_t kRuneError = 0xFFFD;  // stands in for invalid input
inline constexpr char32_t kMaxRune = 0x10FFFF;
inline constexpr char32_t kRuneSelf = 0x80;  // below this a rune is one byte
inline constexpr size_t kUTFMax = 4;

struct DecodedRune {
  char32_t rune;
  size_t width;  // bytes taken from the input
};

// The first rune of `s`: {kRuneError, 0} for empty input, {kRuneError, 1} for
// a byte that does not start a valid sequence (overlong forms, surrogates,
// values past U+10FFFF and cut sequences included).
DecodedRune DecodeRune(std::string_view s);

// Whether `r` is a Unicode scalar value (not a surrogate, not past U+10FFFF).
constexpr bool ValidRune(char32_t r) { return r <= kMaxRune && (r < 0xD800 || r > 0xDFFF); }

// Appends `r` as UTF-8; a rune that is not valid is written as kRuneError.
void AppendRune(std::string& out, char32_t r);

// Whether all of `s` is valid UTF-8.
bool ValidUTF8(std::string_view s);

// Runes in `s`, each invalid byte counting as one.
size_t RuneCount(std::string_view s);

// Whether `r` is shown as itself in quoted text: letters, marks, numbers,
// punctuation, symbols and the ASCII space. Controls, other spaces and
// separators, format characters, private use, surrogates and non-characters
// are not.
bool IsPrint(char32_t r);

}  // namespace convoy
