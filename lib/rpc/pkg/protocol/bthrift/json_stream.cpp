#include "lib/rpc/pkg/protocol/bthrift/json_stream.h"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace brisk::bthrift {

namespace {

constexpr char kHex[] = "0123456789abcdef";

bool cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at s[i], or 0 when the byte there
// begins none (overlong forms, surrogates and values above U+10FFFF included).
size_t utf8Len(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const size_t left = s.size() - i;
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(b(1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(b(1)) || !cont(b(2))) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;
    if (c == 0xED && b(1) > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(b(1)) || !cont(b(2)) || !cont(b(3))) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;
    if (c == 0xF4 && b(1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

void appendUtf8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += char(r);
  } else if (r < 0x800) {
    out += char(0xC0 | (r >> 6));
    out += char(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += char(0xE0 | (r >> 12));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  } else {
    out += char(0xF0 | (r >> 18));
    out += char(0x80 | ((r >> 12) & 0x3F));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  }
}

constexpr uint32_t kReplacement = 0xFFFD;

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits of a \u escape at s[i] ("\uXXXX"), or -1.
int32_t u4(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int32_t r = 0;
  for (size_t k = 2; k < 6; ++k) {
    int h = hexVal(s[i + k]);
    if (h < 0) return -1;
    r = r * 16 + h;
  }
  return r;
}

const char* kindName(JsonReader::Kind k) {
  switch (k) {
    case JsonReader::kObject: return "object";
    case JsonReader::kArray: return "array";
    case JsonReader::kString: return "string";
    case JsonReader::kNumber: return "number";
    case JsonReader::kTrue:
    case JsonReader::kFalse: return "bool";
    case JsonReader::kNull: return "null";
    default: return "invalid input";
  }
}

}  // namespace

namespace {

// The ASCII bytes a JSON string carries as they are.
constexpr auto kVerbatim = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[size_t(c)] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}();

}  // namespace

void JsonWriter::String(std::string_view s) {
  out_ += '"';
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (kVerbatim[c]) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      out_.append(s.data() + start, i - start);
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          out_ += "\\u00";
          out_ += kHex[c >> 4];
          out_ += kHex[c & 0xF];
      }
      start = ++i;
      continue;
    }
    size_t n = utf8Len(s, i);
    if (n == 0) {
      out_.append(s.data() + start, i - start);
      out_ += "\\ufffd";
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out_.append(s.data() + start, i - start);
      out_ += (static_cast<unsigned char>(s[i + 2]) == 0xA8) ? "\\u2028" : "\\u2029";
      start = i + 3;
    }
    i += n;
  }
  out_.append(s.data() + start, s.size() - start);
  out_ += '"';
}

void JsonWriter::Int(int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::Double(double v) {
  // JSON has no text for NaN and the infinities.
  if (!std::isfinite(v)) {
    Null();
    return;
  }
  out_ += fmt::format("{}", v);
}

// ---- reader ----

void JsonReader::blanks() {
  while (pos_ < s_.size()) {
    char c = s_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

convoy::Error JsonReader::SyntaxError(std::string_view what) const {
  if (pos_ >= s_.size()) return convoy::Error::New("json: unexpected end of JSON input");
  return convoy::Error::New(fmt::format("json: {} at offset {}", what, pos_));
}

convoy::Error JsonReader::TypeError(std::string_view want) {
  return convoy::Error::New(
      fmt::format("json: cannot unmarshal {} into a value of type {}", kindName(Peek()), want));
}

JsonReader::Kind JsonReader::Peek() {
  blanks();
  if (pos_ >= s_.size()) return kEnd;
  switch (s_[pos_]) {
    case '{': return kObject;
    case '[': return kArray;
    case '"': return kString;
    case 't': return kTrue;
    case 'f': return kFalse;
    case 'n': return kNull;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': return kNumber;
    default: return kBad;
  }
}

convoy::Error JsonReader::expect(char c) {
  blanks();
  if (pos_ >= s_.size() || s_[pos_] != c) return SyntaxError(fmt::format("expected '{}'", c));
  ++pos_;
  return {};
}

convoy::Error JsonReader::ReadString(std::string& out) {
  if (Peek() != kString) return TypeError("string");
  ++pos_;
  out.clear();
  size_t start = pos_;
  while (true) {
    if (pos_ >= s_.size()) return SyntaxError("unterminated string");
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c == '"') {
      out.append(s_.data() + start, pos_ - start);
      ++pos_;
      return {};
    }
    if (c < 0x20) return SyntaxError("control character in string");
    if (c < 0x80 && c != '\\') {
      ++pos_;
      continue;
    }
    out.append(s_.data() + start, pos_ - start);
    if (c == '\\') {
      if (pos_ + 1 >= s_.size()) return SyntaxError("unterminated string");
      char e = s_[pos_ + 1];
      switch (e) {
        case '"': out += '"'; pos_ += 2; break;
        case '\\': out += '\\'; pos_ += 2; break;
        case '/': out += '/'; pos_ += 2; break;
        case 'b': out += '\b'; pos_ += 2; break;
        case 'f': out += '\f'; pos_ += 2; break;
        case 'n': out += '\n'; pos_ += 2; break;
        case 'r': out += '\r'; pos_ += 2; break;
        case 't': out += '\t'; pos_ += 2; break;
        case 'u': {
          int32_t r = u4(s_, pos_);
          if (r < 0) return SyntaxError("invalid \\u escape");
          pos_ += 6;
          if (r >= 0xD800 && r < 0xE000) {
            // A high surrogate followed by an escaped low one is one character;
            // any other surrogate stands for the replacement character.
            int32_t lo = u4(s_, pos_);
            if (r < 0xDC00 && lo >= 0xDC00 && lo < 0xE000) {
              pos_ += 6;
              appendUtf8(out, 0x10000 + ((uint32_t(r) - 0xD800) << 10) + (uint32_t(lo) - 0xDC00));
              break;
            }
            r = kReplacement;
          }
          appendUtf8(out, uint32_t(r));
          break;
        }
        default: return SyntaxError("invalid escape in string");
      }
    } else {
      size_t n = utf8Len(s_, pos_);
      if (n == 0) {
        appendUtf8(out, kReplacement);
        ++pos_;
      } else {
        out.append(s_.data() + pos_, n);
        pos_ += n;
      }
    }
    start = pos_;
  }
}

convoy::Error JsonReader::ReadNumber(std::string_view& token) {
  if (Peek() != kNumber) return TypeError("number");
  const size_t b = pos_;
  auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
  if (s_[pos_] == '-') ++pos_;
  if (!digit()) return SyntaxError("invalid number");
  if (s_[pos_] == '0') ++pos_;
  else
    while (digit()) ++pos_;
  if (pos_ < s_.size() && s_[pos_] == '.') {
    ++pos_;
    if (!digit()) return SyntaxError("invalid number");
    while (digit()) ++pos_;
  }
  if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    if (!digit()) return SyntaxError("invalid number");
    while (digit()) ++pos_;
  }
  token = s_.substr(b, pos_ - b);
  return {};
}

convoy::Error JsonReader::ReadBool(bool& v) {
  Kind k = Peek();
  if (k != kTrue && k != kFalse) return TypeError("bool");
  std::string_view lit = k == kTrue ? "true" : "false";
  if (s_.substr(pos_, lit.size()) != lit) return SyntaxError("invalid literal");
  pos_ += lit.size();
  v = k == kTrue;
  return {};
}

convoy::Error JsonReader::ReadNull() {
  if (Peek() != kNull) return TypeError("null");
  if (s_.substr(pos_, 4) != "null") return SyntaxError("invalid literal");
  pos_ += 4;
  return {};
}

convoy::Error JsonReader::enter() {
  if (++depth_ > kMaxDepth) return convoy::Error::New("json: exceeded max depth");
  return {};
}

convoy::Error JsonReader::BeginObject() {
  if (Peek() != kObject) return TypeError("object");
  ++pos_;
  firstInContainer_ = true;
  return enter();
}

convoy::Result<bool> JsonReader::NextKey(std::string& key) {
  blanks();
  if (pos_ < s_.size() && s_[pos_] == '}') {
    ++pos_;
    --depth_;
    firstInContainer_ = false;
    return false;
  }
  if (!firstInContainer_) {
    if (auto e = expect(',')) return convoy::Unexpected(e);
    blanks();
  }
  firstInContainer_ = false;
  if (pos_ >= s_.size() || s_[pos_] != '"') return convoy::Unexpected(SyntaxError("expected a member key"));
  if (auto e = ReadString(key)) return convoy::Unexpected(e);
  if (auto e = expect(':')) return convoy::Unexpected(e);
  return true;
}

convoy::Error JsonReader::BeginArray() {
  if (Peek() != kArray) return TypeError("array");
  ++pos_;
  firstInContainer_ = true;
  return enter();
}

convoy::Result<bool> JsonReader::NextElement() {
  blanks();
  if (pos_ < s_.size() && s_[pos_] == ']') {
    ++pos_;
    --depth_;
    firstInContainer_ = false;
    return false;
  }
  if (!firstInContainer_)
    if (auto e = expect(',')) return convoy::Unexpected(e);
  firstInContainer_ = false;
  return true;
}

convoy::Error JsonReader::Skip() {
  // Iterative, so a deeply nested unknown value costs no stack.
  std::string stack;
  std::string scratch;
  std::string_view tok;
  bool b = false;
  while (true) {
    // A value.
    switch (Peek()) {
      case kObject:
        ++pos_;
        if (auto e = enter()) return e;
        stack += '{';
        blanks();
        if (pos_ < s_.size() && s_[pos_] == '}') {
          ++pos_;
          --depth_;
          stack.pop_back();
          break;
        }
        if (Peek() != kString) return SyntaxError("expected a member key");
        if (auto e = ReadString(scratch)) return e;
        if (auto e = expect(':')) return e;
        continue;
      case kArray:
        ++pos_;
        if (auto e = enter()) return e;
        stack += '[';
        blanks();
        if (pos_ < s_.size() && s_[pos_] == ']') {
          ++pos_;
          --depth_;
          stack.pop_back();
          break;
        }
        continue;
      case kString:
        if (auto e = ReadString(scratch)) return e;
        break;
      case kNumber:
        if (auto e = ReadNumber(tok)) return e;
        break;
      case kTrue:
      case kFalse:
        if (auto e = ReadBool(b)) return e;
        break;
      case kNull:
        if (auto e = ReadNull()) return e;
        break;
      default: return SyntaxError("invalid character looking for a value");
    }
    // After a value: close containers, or go on to the next member or element.
    while (true) {
      if (stack.empty()) {
        firstInContainer_ = false;
        return {};
      }
      blanks();
      if (pos_ >= s_.size()) return SyntaxError("unexpected end");
      char c = s_[pos_];
      char close = stack.back() == '{' ? '}' : ']';
      if (c == close) {
        ++pos_;
        --depth_;
        stack.pop_back();
        continue;
      }
      if (c != ',') return SyntaxError("expected ',' or a closing bracket");
      ++pos_;
      if (stack.back() == '{') {
        if (Peek() != kString) return SyntaxError("expected a member key");
        if (auto e = ReadString(scratch)) return e;
        if (auto e = expect(':')) return e;
      }
      break;
    }
  }
}

convoy::Error JsonReader::Finish() {
  blanks();
  if (pos_ != s_.size()) return SyntaxError("invalid character after top-level value");
  return {};
}

convoy::Error ParseJsonInt(std::string_view token, int64_t lo, int64_t hi, int64_t& out) {
  for (char c : token)
    if (c == '.' || c == 'e' || c == 'E')
      return convoy::Error::New(fmt::format("json: cannot unmarshal number {} into an integer", token));
  int64_t v = 0;
  auto r = std::from_chars(token.data(), token.data() + token.size(), v);
  if (r.ec != std::errc() || r.ptr != token.data() + token.size() || v < lo || v > hi)
    return convoy::Error::New(fmt::format("json: cannot unmarshal number {} into an integer of range [{}, {}]", token, lo, hi));
  out = v;
  return {};
}

}  // namespace brisk::bthrift
