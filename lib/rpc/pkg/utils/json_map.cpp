#include "lib/rpc/pkg/utils/json_map.h"

#include <exception>

#include "lib/platform/format.h"

namespace brisk::utils {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr uint32_t kRuneError = 0xFFFD;

// Decodes one UTF-8 sequence at s[i]; {kRuneError, 1} when it is not valid
// (overlong forms, surrogates and values past U+10FFFF included).
std::pair<uint32_t, size_t> decodeRune(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  auto cont = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  uint8_t c0 = b(0);
  if (c0 >= 0xC2 && c0 <= 0xDF && cont(1)) return {((c0 & 0x1Fu) << 6) | (b(1) & 0x3Fu), 2};
  if (c0 >= 0xE0 && c0 <= 0xEF && cont(1) && cont(2)) {
    uint8_t c1 = b(1);
    if ((c0 == 0xE0 && c1 < 0xA0) || (c0 == 0xED && c1 > 0x9F)) return {kRuneError, 1};
    return {((c0 & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | (b(2) & 0x3Fu), 3};
  }
  if (c0 >= 0xF0 && c0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    uint8_t c1 = b(1);
    if ((c0 == 0xF0 && c1 < 0x90) || (c0 == 0xF4 && c1 > 0x8F)) return {kRuneError, 1};
    return {((c0 & 0x07u) << 18) | ((c1 & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu), 4};
  }
  return {kRuneError, 1};
}

void appendRune(std::string& out, uint32_t r) {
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

bool needsEscape(uint8_t c) { return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&'; }

void wrapStrWithQuotation(std::string& out, std::string_view s) {
  out += '"';
  size_t start = 0;
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      if (!needsEscape(c)) {
        ++i;
        continue;
      }
      out.append(s, start, i - start);
      switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      start = ++i;
      continue;
    }
    auto [r, size] = decodeRune(s, i);
    if (r == kRuneError && size == 1) {
      out.append(s, start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (r == 0x2028 || r == 0x2029) {
      out.append(s, start, i - start);
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
      i += size;
      start = i;
      continue;
    }
    i += size;
  }
  out.append(s, start, s.size() - start);
  out += '"';
}

// The character of a byte, as the messages show it (bytes of 0x80 and more
// are code points, so they print as two bytes of UTF-8).
std::string charOf(uint8_t c) {
  std::string s;
  appendRune(s, c);
  return s;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Decoder {
 public:
  explicit Decoder(std::string_view text) : buf_(text) {}

  convoy::Result<StrMap> decode() {
    StrMap out;
    CONVOY_ASSIGN_OR_RETURN(char first, nextToken());
    if (first == 'n' && isNullRest()) return out;
    if (first != '{' || buf_.empty() || buf_.back() != '}') return convoy::Unexpected(convoy::Error::New("json str is invalid"));
    skipSpace();
    if (pos_ < buf_.size() && buf_[pos_] == '}') return out;
    char sep = '{';
    while (sep == ',' || sep == '{') {
      CONVOY_ASSIGN_OR_RETURN(std::string_view key, readString());
      std::string k(key);
      CONVOY_ASSIGN_OR_RETURN(char colon, nextToken());
      if (colon != ':') {
        return convoy::Unexpected(convoy::Error::New(
            "json str is invalid, expect ':' after object field, but found " + charOf(static_cast<uint8_t>(colon))));
      }
      CONVOY_ASSIGN_OR_RETURN(std::string_view value, readString());
      out[std::move(k)] = std::string(value);
      CONVOY_ASSIGN_OR_RETURN(sep, nextToken());
    }
    return out;
  }

 private:
  void skipSpace() {
    while (pos_ < buf_.size() && isSpace(buf_[pos_])) ++pos_;
  }

  // Fails only when nothing is left at all; whitespace that runs to the end
  // yields a NUL token, which no caller accepts.
  convoy::Result<char> nextToken() {
    if (pos_ >= buf_.size()) return convoy::Unexpected(convoy::Error::New("nextToken no more data"));
    skipSpace();
    if (pos_ >= buf_.size()) return '\0';
    return buf_[pos_++];
  }

  convoy::Result<char> readByte() {
    if (pos_ >= buf_.size()) return convoy::Unexpected(convoy::Error::New("readByte no more data"));
    return buf_[pos_++];
  }

  // "ull" after an "n" just taken; consumed when present.
  bool isNullRest() {
    if (buf_.compare(pos_, 3, "ull") == 0 && pos_ + 3 <= buf_.size()) {
      pos_ += 3;
      return true;
    }
    return false;
  }

  static convoy::Error expectsQuote(char found) {
    return convoy::Error::New("json str is invalid, expects '\"' or n, but found " +
                              charOf(static_cast<uint8_t>(found)));
  }

  convoy::Result<uint32_t> readHex4() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      CONVOY_ASSIGN_OR_RETURN(char c, readByte());
      int h = hexValue(c);
      if (h < 0) {
        return convoy::Unexpected(
            convoy::Error::New("unicode invalid: expects 0~9 or a~f, but found " + std::string(1, c)));
      }
      v = (v << 4) | static_cast<uint32_t>(h);
    }
    return v;
  }

  // A key or value: a view into the buffer; escaped strings are decoded in
  // place, behind the read position.
  convoy::Result<std::string_view> readString() {
    CONVOY_ASSIGN_OR_RETURN(char tok, nextToken());
    if (tok == 'n' && isNullRest()) return std::string_view();
    if (tok != '"') return convoy::Unexpected(expectsQuote(tok));
    size_t start = pos_;
    size_t w = pos_;  // write position of decoded bytes
    char last = tok;
    std::string rune;
    for (;;) {
      if (pos_ >= buf_.size()) return convoy::Unexpected(expectsQuote(last));
      char c = buf_[pos_++];
      last = c;
      if (c == '"') return std::string_view(buf_).substr(start, w - start);
      if (c != '\\') {
        buf_[w++] = c;
        continue;
      }
      CONVOY_ASSIGN_OR_RETURN(char esc, readByte());
      last = esc;
      rune.clear();
      CONVOY_TRY(decodeEscape(esc, rune));
      for (char r : rune) buf_[w++] = r;
    }
  }

  convoy::Error decodeEscape(char esc, std::string& out) {
    switch (esc) {
      case '"': out += '"'; return {};
      case '/': out += '/'; return {};
      case '\\': out += '\\'; return {};
      case 'b': out += '\b'; return {};
      case 'f': out += '\f'; return {};
      case 'n': out += '\n'; return {};
      case 'r': out += '\r'; return {};
      case 't': out += '\t'; return {};
      case 'u': break;
      default: return convoy::Error::New("invalid escape char after \\");
    }
    CONVOY_ASSIGN_OR_RETURN(uint32_t r1, readHex4());
    if (r1 < 0xD800 || r1 > 0xDFFF) {
      appendRune(out, r1);
      return {};
    }
    if (pos_ >= buf_.size()) return convoy::Error::New("readByte no more data");
    if (buf_[pos_] != '\\') {
      appendRune(out, kRuneError);  // the byte is read again as part of the string
      return {};
    }
    if (pos_ + 1 >= buf_.size() || buf_[pos_ + 1] != 'u') {
      appendRune(out, kRuneError);
      ++pos_;
      CONVOY_ASSIGN_OR_RETURN(char next, readByte());
      return decodeEscape(next, out);
    }
    pos_ += 2;
    CONVOY_ASSIGN_OR_RETURN(uint32_t r2, readHex4());
    if (r1 <= 0xDBFF && r2 >= 0xDC00 && r2 <= 0xDFFF) {
      appendRune(out, 0x10000 + ((r1 - 0xD800) << 10) + (r2 - 0xDC00));
      return {};
    }
    appendRune(out, kRuneError);
    appendRune(out, (r2 >= 0xD800 && r2 <= 0xDFFF) ? kRuneError : r2);
    return {};
  }

  std::string buf_;
  size_t pos_ = 0;
};

std::string faultText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown fault";
  }
}

}  // namespace

convoy::Result<std::string> Map2JSONStr(const StrMap* m) {
  if (m == nullptr || m->empty()) return std::string("{}");
  try {
    size_t size = 2 + (m->size() - 1);
    for (const auto& [k, v] : *m) size += k.size() + v.size() + 5;
    std::string out;
    out.reserve(size);
    out += '{';
    bool first = true;
    for (const auto& [k, v] : *m) {
      if (!first) out += ',';
      first = false;
      wrapStrWithQuotation(out, k);
      out += ':';
      wrapStrWithQuotation(out, v);
    }
    out += '}';
    return out;
  } catch (...) {
    return convoy::Unexpected(convoy::Errorf("Map2JSONStr panic: %+v", faultText()));
  }
}

convoy::Result<StrMap> JSONStr2Map(std::string_view text) {
  try {
    Decoder d(text);
    return d.decode();
  } catch (...) {
    return convoy::Unexpected(convoy::Errorf("JSONStr2Map panic: %+v", faultText()));
  }
}

}  // namespace brisk::utils
