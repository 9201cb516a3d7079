#include "lib/objstore/v2/request.h"

#include "lib/platform/format.h"

namespace nox {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

void pct(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string escapePath(std::string_view path) {
  static constexpr std::string_view kKept = "$&+,/:;=@";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (unreserved(c) || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      pct(out, c);
    }
  }
  return out;
}

std::string queryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      pct(out, c);
    }
  }
  return out;
}

std::string encodeQuery(const Values& q) {
  std::string out;
  for (const auto& [name, values] : q) {
    for (const auto& v : values) {
      if (!out.empty()) out += '&';
      out += queryEscape(name);
      out += '=';
      out += queryEscape(v);
    }
  }
  return out;
}

std::optional<std::string> queryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexVal(s[i + 1]), lo = hexVal(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string urlEncodeChinese(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Three-byte UTF-8 sequences carry U+0800..U+FFFF.
    if ((c & 0xF0) == 0xE0 && i + 2 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80) {
      uint32_t cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                    (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      if (cp >= 0x4E00 && cp <= 0x9FA5) {
        for (int k = 0; k < 3; ++k) pct(out, static_cast<unsigned char>(s[i + k]));
      } else {
        out.append(s.substr(i, 3));
      }
      i += 3;
      continue;
    }
    out += s[i++];
  }
  return out;
}

std::string Request::URL() const {
  std::string url = Scheme + "://" + Host + escapePath(Path);
  if (!Query.empty()) {
    url += '?';
    url += encodeQuery(Query);
  }
  return url;
}

RequestInfo Response::GetRequestInfo() const {
  return RequestInfo{Header.Get("X-Nox-Request-Id"), Header.Get("X-Nox-Id-2"), StatusCode, Header};
}

Error Response::Close() {
  if (!Body) return {};
  return Body->Close();
}

std::string Range::String() const { return convoy::Sprintf("bytes=%d-%d", Start, End); }

}  // namespace nox
