#include "lib/metrics/v3/wire.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace metrics::v3 {

std::string_view String(mType t) {
  switch (t) {
    case kCounter: return "counter";
    case kTimer: return "timer";
    case kRateCounter: return "rate_counter";
    case kStore: return "store";
    case kMeter: return "meter";
    default: return "unknown";
  }
}

void AppendArrayHeader(Buffer& b, uint16_t n) {
  b.push_back(static_cast<char>(0xDC));
  b.push_back(static_cast<char>(n >> 8));
  b.push_back(static_cast<char>(n & 0xFF));
}
void FillArrayHeader(Buffer& b, size_t pos, uint16_t n) {
  b[pos] = static_cast<char>(0xDC);
  b[pos + 1] = static_cast<char>(n >> 8);
  b[pos + 2] = static_cast<char>(n & 0xFF);
}
void AppendStringHeader(Buffer& b, uint16_t n) {
  b.push_back(static_cast<char>(0xDA));
  b.push_back(static_cast<char>(n >> 8));
  b.push_back(static_cast<char>(n & 0xFF));
}
void FillStringHeader(Buffer& b, size_t pos, uint16_t n) {
  b[pos] = static_cast<char>(0xDA);
  b[pos + 1] = static_cast<char>(n >> 8);
  b[pos + 2] = static_cast<char>(n & 0xFF);
}
void AppendString(Buffer& b, std::string_view s) {
  AppendStringHeader(b, static_cast<uint16_t>(s.size()));
  b.append(s);
}

size_t int64StrSize(int64_t n) {
  uint64_t u = n < 0 ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  size_t d = 1;
  while (u >= 10) {
    u /= 10;
    d++;
  }
  return d + (n < 0 ? 1 : 0);
}

void appendInt64(Buffer& b, int64_t n) {
  char tmp[24];
  auto r = std::to_chars(tmp, tmp + sizeof(tmp), n);
  b.append(tmp, r.ptr);
}

namespace {

// Whole numbers in the signed 64-bit range print as integers.
bool wholeInt64(double x, int64_t& out) {
  if (!std::isfinite(x) || x != std::floor(x)) return false;
  if (x < -9223372036854775808.0 || x >= 9223372036854775808.0) return false;
  out = static_cast<int64_t>(x);
  return true;
}

void appendPositional(Buffer& b, double x) {
  char tmp[400];
  auto r = std::to_chars(tmp, tmp + sizeof(tmp), x, std::chars_format::fixed);
  b.append(tmp, r.ptr);
}

}  // namespace

void appendFloat64WithSize(Buffer& b, double x) {
  int64_t i;
  if (wholeInt64(x, i)) {
    AppendStringHeader(b, static_cast<uint16_t>(int64StrSize(i)));
    appendInt64(b, i);
    return;
  }
  size_t at = b.size();
  AppendStringHeader(b, 0);
  if (!std::isfinite(x)) {
    b.push_back('0');
  } else {
    appendPositional(b, x);
  }
  FillStringHeader(b, at, static_cast<uint16_t>(b.size() - at - 3));
}

std::string valueText(int64_t value, double valuef) {
  Buffer b;
  appendFloat64WithSize(b, static_cast<double>(value) + valuef);
  return b.substr(3);
}

bool isValidString(std::string_view s) {
  if (s.empty() || s.size() > 255) return false;
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

void appendTags(Buffer& b, std::span<const T> tags) {
  for (const T& t : tags) {
    if (!isValidString(t.Name) || !isValidString(t.Value)) continue;
    appendTagsWithoutValidationByRaw(b, t.Name, t.Value);
  }
}

void appendTagsWithoutValidationByRaw(Buffer& b, std::string_view name, std::string_view value) {
  if (!b.empty()) b.push_back('|');
  b.append(name).push_back('=');
  b.append(value);
}

uint32_t hashAdd(uint32_t h, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size(), i = 0;
  while (i < n) {
    uint32_t c = p[i];
    size_t len = 1;
    if (c >= 0x80) {
      // Decode one UTF-8 sequence; anything malformed is U+FFFD over one byte.
      uint32_t cp = 0xFFFD;
      size_t need = 0;
      uint32_t min = 0;
      if ((c & 0xE0) == 0xC0) {
        need = 1;
        cp = c & 0x1F;
        min = 0x80;
      } else if ((c & 0xF0) == 0xE0) {
        need = 2;
        cp = c & 0x0F;
        min = 0x800;
      } else if ((c & 0xF8) == 0xF0) {
        need = 3;
        cp = c & 0x07;
        min = 0x10000;
      }
      bool ok = need > 0 && i + need < n;
      if (ok) {
        for (size_t k = 1; k <= need; k++) {
          if ((p[i + k] & 0xC0) != 0x80) {
            ok = false;
            break;
          }
          cp = (cp << 6) | (p[i + k] & 0x3F);
        }
      }
      if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
      if (ok) {
        c = cp;
        len = need + 1;
      } else {
        c = 0xFFFD;
      }
    }
    h = (h ^ c) * 16777619u;
    i += len;
  }
  return h;
}

namespace {

struct ScratchPool {
  std::mutex mu;
  std::vector<Buffer> free;
};
ScratchPool& datagrams() {
  static auto* p = new ScratchPool;
  return *p;
}

}  // namespace

void marshalEntry(Buffer& b, std::string_view fullName, std::string_view suffix, mType kind, int64_t value,
                  double valuef, std::string_view globalTags, std::span<const std::string> tagNames,
                  std::span<const std::string> tagValues) {
  AppendArrayHeader(b, 6);
  AppendString(b, "emit");
  AppendString(b, String(kind));
  size_t nameLen = fullName.size() + (suffix.empty() ? 0 : 1 + suffix.size());
  AppendStringHeader(b, static_cast<uint16_t>(nameLen));
  b.append(fullName);
  if (!suffix.empty()) b.append(".").append(suffix);
  appendFloat64WithSize(b, static_cast<double>(value) + valuef);
  thread_local Buffer tags;
  tags.clear();
  tags.append(globalTags);
  for (size_t i = 0; i < tagNames.size() && i < tagValues.size(); i++) {
    appendTagsWithoutValidationByRaw(tags, tagNames[i], tagValues[i]);
  }
  AppendString(b, tags);
  AppendStringHeader(b, 0);
}

Buffer newDatagram() {
  ScratchPool& p = datagrams();
  {
    std::lock_guard lock(p.mu);
    if (!p.free.empty()) {
      Buffer b = std::move(p.free.back());
      p.free.pop_back();
      return b;
    }
  }
  Buffer b;
  b.reserve(128);
  b.assign(3, '\0');
  return b;
}

void putDatagram(Buffer b) {
  if (b.capacity() > 65536) return;
  b.resize(3);
  ScratchPool& p = datagrams();
  std::lock_guard lock(p.mu);
  p.free.push_back(std::move(b));
}

}  // namespace metrics::v3
