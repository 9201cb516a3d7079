#include "server/model/quote.h"

#include "server/model/model_log.h"

namespace convoy::server::model {

const Error ErrSyntax = Error::New("invalid syntax");

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Decodes one UTF-8 sequence at s[i]; returns the code point and its width,
// or -1 with width 1 for a byte that does not start a valid sequence
// (overlong forms, surrogates and values above U+10FFFF included).
std::pair<int32_t, size_t> decodeRune(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c0 = b(i);
  if (c0 < 0x80) return {c0, 1};
  size_t n = s.size() - i;
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (n >= 2 && cont(i + 1)) return {((c0 & 0x1F) << 6) | (b(i + 1) & 0x3F), 2};
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (n >= 3 && cont(i + 1) && cont(i + 2)) {
      int32_t r = ((c0 & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
      if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) return {r, 3};
    }
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (n >= 4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      int32_t r = ((c0 & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
      if (r >= 0x10000 && r <= 0x10FFFF) return {r, 4};
    }
  }
  return {-1, 1};
}

void appendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

void appendUTF8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool validRune(uint32_t r) { return r <= 0x10FFFF && (r < 0xD800 || r > 0xDFFF); }

// Decodes the escape or plain character at s[i] of a quoted body; `quote` is
// the delimiter that must not appear unescaped.
Error unquoteChar(std::string_view s, size_t& i, char quote, std::string& out) {
  char c = s[i];
  if (c == quote && (quote == '\'' || quote == '"')) return ErrSyntax;
  if (static_cast<unsigned char>(c) >= 0x80) {
    auto [r, w] = decodeRune(s, i);
    (void)r;
    out.append(s.substr(i, w));  // raw bytes are kept as they are, valid or not
    i += w;
    return {};
  }
  if (c != '\\') {
    out += c;
    ++i;
    return {};
  }
  if (i + 1 >= s.size()) return ErrSyntax;
  char e = s[i + 1];
  i += 2;
  switch (e) {
    case 'a': out += '\a'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'v': out += '\v'; return {};
    case '\\': out += '\\'; return {};
    case '\'':
    case '"':
      if (e != quote) return ErrSyntax;
      out += e;
      return {};
    case 'x':
    case 'u':
    case 'U': {
      int n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (i + n > s.size()) return ErrSyntax;
      uint32_t v = 0;
      for (int k = 0; k < n; ++k) {
        int h = hexVal(s[i + k]);
        if (h < 0) return ErrSyntax;
        v = (v << 4) | static_cast<uint32_t>(h);
      }
      i += n;
      if (e == 'x') {
        out += static_cast<char>(v);  // a single byte, whatever it is
        return {};
      }
      if (!validRune(v)) return ErrSyntax;
      appendUTF8(out, v);
      return {};
    }
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
      if (i + 2 > s.size()) return ErrSyntax;
      uint32_t v = static_cast<uint32_t>(e - '0');
      for (int k = 0; k < 2; ++k) {
        char d = s[i + k];
        if (d < '0' || d > '7') return ErrSyntax;
        v = (v << 3) | static_cast<uint32_t>(d - '0');
      }
      if (v > 255) return ErrSyntax;
      i += 2;
      out += static_cast<char>(v);
      return {};
    }
    default:
      return ErrSyntax;
  }
}

}  // namespace

std::string QuoteToASCII(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto [r, w] = decodeRune(s, i);
    if (r < 0) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    i += w;
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
      continue;
    }
    if (r >= 0x20 && r < 0x7F) {
      out += static_cast<char>(r);
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (r < 0x20 || r == 0x7F) {
      out += "\\x";
      appendHex(out, static_cast<uint32_t>(r), 2);
    } else if (r < 0x10000) {
      out += "\\u";
      appendHex(out, static_cast<uint32_t>(r), 4);
    } else {
      out += "\\U";
      appendHex(out, static_cast<uint32_t>(r), 8);
    }
  }
  out += '"';
  return out;
}

Result<std::string> Unquote(std::string_view s) {
  if (s.size() < 2) return Unexpected(ErrSyntax);
  char quote = s.front();
  if (quote != s.back()) return Unexpected(ErrSyntax);
  std::string_view body = s.substr(1, s.size() - 2);
  if (quote == '`') {
    if (body.find('`') != std::string_view::npos) return Unexpected(ErrSyntax);
    std::string out;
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
    if (Error err = unquoteChar(body, i, quote, out); err) return Unexpected(err);
  }
  if (quote == '\'' && chars != 1) return Unexpected(ErrSyntax);
  return out;
}

std::string UnquoteString(std::string_view s) {
  if (s.empty()) return "";
  auto r = Unquote(s);
  if (!r) {
    Log(LogLevel::kDebug, "decode failed, err = " + r.error().Text());
    return std::string(s);
  }
  return std::move(*r);
}

}  // namespace convoy::server::model
