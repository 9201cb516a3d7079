#include "lib/platform/quote.h"

#include "lib/platform/utf8.h"

namespace convoy {

const Error ErrSyntax = Error::New("invalid syntax");

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

void appendEscapedRune(std::string& out, char32_t r, char quote, bool asciiOnly) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    AppendRune(out, r);
    return;
  }
  if (asciiOnly ? (r < kRuneSelf && IsPrint(r)) : IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    appendHex(out, r, 2);
    return;
  }
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x10000) {
    out += "\\u";
    appendHex(out, r, 4);
  } else {
    out += "\\U";
    appendHex(out, r, 8);
  }
}

void appendQuoted(std::string& out, std::string_view s, bool asciiOnly) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    // Runs of plain printable ASCII go in at once.
    size_t run = i;
    while (run < s.size()) {
      auto c = static_cast<unsigned char>(s[run]);
      if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i == s.size()) break;
    }
    auto [r, w] = DecodeRune(s.substr(i));
    if (w == 1 && r == kRuneError) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else {
      appendEscapedRune(out, r, '"', asciiOnly);
    }
    i += w;
  }
  out += '"';
}

void appendQuotedRune(std::string& out, char32_t r, bool asciiOnly) {
  if (!ValidRune(r)) r = kRuneError;
  out += '\'';
  appendEscapedRune(out, r, '\'', asciiOnly);
  out += '\'';
}

}  // namespace

void AppendQuote(std::string& out, std::string_view s) { appendQuoted(out, s, false); }
void AppendQuoteToASCII(std::string& out, std::string_view s) { appendQuoted(out, s, true); }
void AppendQuoteRune(std::string& out, char32_t r) { appendQuotedRune(out, r, false); }
void AppendQuoteRuneToASCII(std::string& out, char32_t r) { appendQuotedRune(out, r, true); }

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuote(out, s);
  return out;
}

std::string QuoteToASCII(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoteToASCII(out, s);
  return out;
}

std::string QuoteRune(char32_t r) {
  std::string out;
  AppendQuoteRune(out, r);
  return out;
}

std::string QuoteRuneToASCII(char32_t r) {
  std::string out;
  AppendQuoteRuneToASCII(out, r);
  return out;
}

std::string QuoteHexBytes(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= kRuneSelf || c < ' ') {
      out += "\\x";
      appendHex(out, c, 2);
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

bool CanBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < kRuneSelf) {
      if ((c < ' ' && c != '\t') || c == '`' || c == 0x7F) return false;
      ++i;
      continue;
    }
    auto [r, w] = DecodeRune(s.substr(i));
    if ((w == 1 && r == kRuneError) || r == 0xFEFF) return false;
    i += w;
  }
  return true;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<UnquotedChar> UnquoteChar(std::string_view s, char quote) {
  if (s.empty()) return Unexpected(ErrSyntax);
  char c = s[0];
  if (c == quote && (quote == '\'' || quote == '"')) return Unexpected(ErrSyntax);
  if (static_cast<unsigned char>(c) >= kRuneSelf) {
    auto [r, w] = DecodeRune(s);
    return UnquotedChar{r, true, w};
  }
  if (c != '\\') return UnquotedChar{static_cast<unsigned char>(c), false, 1};
  if (s.size() < 2) return Unexpected(ErrSyntax);
  char e = s[1];
  switch (e) {
    case 'a': return UnquotedChar{'\a', false, 2};
    case 'b': return UnquotedChar{'\b', false, 2};
    case 'f': return UnquotedChar{'\f', false, 2};
    case 'n': return UnquotedChar{'\n', false, 2};
    case 'r': return UnquotedChar{'\r', false, 2};
    case 't': return UnquotedChar{'\t', false, 2};
    case 'v': return UnquotedChar{'\v', false, 2};
    case '\\': return UnquotedChar{'\\', false, 2};
    case '\'':
    case '"':
      if (e != quote) return Unexpected(ErrSyntax);
      return UnquotedChar{static_cast<char32_t>(e), false, 2};
    case 'x':
    case 'u':
    case 'U': {
      size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() < 2 + n) return Unexpected(ErrSyntax);
      char32_t v = 0;
      for (size_t k = 0; k < n; ++k) {
        int h = HexDigitValue(s[2 + k]);
        if (h < 0) return Unexpected(ErrSyntax);
        v = (v << 4) | static_cast<char32_t>(h);
      }
      if (e == 'x') return UnquotedChar{v, false, 2 + n};  // a single byte, whatever it is
      if (!ValidRune(v)) return Unexpected(ErrSyntax);
      return UnquotedChar{v, true, 2 + n};
    }
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
      if (s.size() < 4) return Unexpected(ErrSyntax);
      char32_t v = static_cast<char32_t>(e - '0');
      for (size_t k = 2; k < 4; ++k) {
        char d = s[k];
        if (d < '0' || d > '7') return Unexpected(ErrSyntax);
        v = (v << 3) | static_cast<char32_t>(d - '0');
      }
      if (v > 255) return Unexpected(ErrSyntax);
      return UnquotedChar{v, false, 4};
    }
    default:
      return Unexpected(ErrSyntax);
  }
}

Result<std::string> Unquote(std::string_view s) {
  if (s.size() < 2) return Unexpected(ErrSyntax);
  char quote = s.front();
  if (quote != s.back()) return Unexpected(ErrSyntax);
  std::string_view body = s.substr(1, s.size() - 2);
  if (quote == '`') {
    if (body.find('`') != std::string_view::npos) return Unexpected(ErrSyntax);
    std::string out;
    out.reserve(body.size());
    for (char c : body) {
      if (c != '\r') out += c;  // carriage returns are dropped from raw literals
    }
    return out;
  }
  if (quote != '"' && quote != '\'') return Unexpected(ErrSyntax);
  if (body.find('\n') != std::string_view::npos) return Unexpected(ErrSyntax);
  std::string out;
  out.reserve(body.size());
  size_t chars = 0;
  for (size_t i = 0; i < body.size(); ++chars) {
    CONVOY_ASSIGN_OR_RETURN(UnquotedChar ch, UnquoteChar(body.substr(i), quote));
    if (ch.multibyte) {
      AppendRune(out, ch.value);  // a byte that is not UTF-8 comes out as U+FFFD
    } else {
      out += static_cast<char>(ch.value);
    }
    i += ch.width;
  }
  if (quote == '\'' && chars != 1) return Unexpected(ErrSyntax);
  return out;
}

}  // namespace convoy
