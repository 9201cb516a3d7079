#include "lib/rpc/pkg/utils/json_map.h"

#include <exception>

#include "lib/platform/format.h"
#include "lib/platform/quote.h"
#include "lib/platform/utf8.h"

namespace brisk::utils {
namespace {

constexpr char kHex[] = "0123456789abcdef";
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
    auto [r, size] = convoy::DecodeRune(s.substr(i));
    if (r == convoy::kRuneError && size == 1) {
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
  convoy::AppendRune(s, c);
  return s;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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
      int h = convoy::HexDigitValue(c);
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
      convoy::AppendRune(out, r1);
      return {};
    }
    if (pos_ >= buf_.size()) return convoy::Error::New("readByte no more data");
    if (buf_[pos_] != '\\') {
      convoy::AppendRune(out, convoy::kRuneError);  // the byte is read again as part of the string
      return {};
    }
    if (pos_ + 1 >= buf_.size() || buf_[pos_ + 1] != 'u') {
      convoy::AppendRune(out, convoy::kRuneError);
      ++pos_;
      CONVOY_ASSIGN_OR_RETURN(char next, readByte());
      return decodeEscape(next, out);
    }
    pos_ += 2;
    CONVOY_ASSIGN_OR_RETURN(uint32_t r2, readHex4());
    if (r1 <= 0xDBFF && r2 >= 0xDC00 && r2 <= 0xDFFF) {
      convoy::AppendRune(out, 0x10000 + ((r1 - 0xD800) << 10) + (r2 - 0xDC00));
      return {};
    }
    convoy::AppendRune(out, convoy::kRuneError);
    convoy::AppendRune(out, r2);  // a lone surrogate is written as U+FFFD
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
