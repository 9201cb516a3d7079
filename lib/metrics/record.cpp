#include "lib/metrics/record.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace metrics {

namespace {

constexpr std::string_view kEmit = "emit";

// Truncation toward zero that reports values outside the signed 64-bit range
// (and NaN) the way the agent's reference encoder does: as not fitting.
bool truncInt64(double v, int64_t& out) {
  if (std::isnan(v)) return false;
  constexpr double kTwo63 = 9223372036854775808.0;
  if (v >= kTwo63 || v <= -kTwo63) return false;
  out = static_cast<int64_t>(v);
  return true;
}

// Decimal digits of a non-negative value.
size_t digits(uint64_t v) {
  size_t n = 1;
  while (v >= 10) {
    v /= 10;
    n++;
  }
  return n;
}

void appendUint(std::string& buf, uint64_t v) {
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) buf.push_back(tmp[--n]);
}

// The parts of a value text: sign, integer part and fraction (value and width).
struct FloatParts {
  bool zeroText = false;  // the value does not fit: the text is "0"
  bool neg = false;
  uint64_t ip = 0;
  int64_t frac = 0;
  int width = 0;  // 0: no fraction
};

FloatParts splitFloat(double v) {
  FloatParts p;
  int64_t i;
  if (!truncInt64(v, i)) {
    p.zeroText = true;
    return p;
  }
  p.neg = v < 0 || i < 0;
  double a = std::fabs(v);
  p.ip = i < 0 ? static_cast<uint64_t>(-(i + 1)) + 1 : static_cast<uint64_t>(i);
  int64_t f;
  if (!truncInt64(a * 100000, f) || f <= 0) return p;
  f %= 100000;
  if (f == 0) return p;
  int width = 5;
  while (f % 10 == 0) {
    f /= 10;
    width--;
  }
  p.frac = f;
  p.width = width;
  return p;
}

}  // namespace

std::string_view String(metricsType t) {
  switch (t) {
    case kCounter: return "counter";
    case kTimer: return "timer";
    case kStore: return "store";
    case kTsStore: return "ts_store";
    case kRateCounter: return "rate_counter";
    case kMeter: return "meter";
  }
  return "unknown";
}

bool IsCounter(metricsType t) { return t == kCounter || t == kRateCounter || t == kMeter; }

void appendFloat64(std::string& buf, double v) {
  FloatParts p = splitFloat(v);
  if (p.zeroText) {
    buf.push_back('0');
    return;
  }
  if (p.neg) buf.push_back('-');
  appendUint(buf, p.ip);
  if (p.width == 0) return;
  buf.push_back('.');
  size_t d = digits(static_cast<uint64_t>(p.frac));
  for (size_t k = d; k < static_cast<size_t>(p.width); k++) buf.push_back('0');
  appendUint(buf, static_cast<uint64_t>(p.frac));
}

size_t floatStrSize(double v) {
  FloatParts p = splitFloat(v);
  if (p.zeroText) return 1;
  size_t n = (p.neg ? 1 : 0) + digits(p.ip);
  if (p.width) n += 1 + static_cast<size_t>(p.width);
  return n;
}

void appendInt64(std::string& buf, int64_t v) {
  if (v < 0) {
    buf.push_back('-');
    appendUint(buf, static_cast<uint64_t>(-(v + 1)) + 1);
    return;
  }
  appendUint(buf, static_cast<uint64_t>(v));
}

size_t int64StrSize(int64_t v) {
  if (v < 0) return 1 + digits(static_cast<uint64_t>(-(v + 1)) + 1);
  return digits(static_cast<uint64_t>(v));
}

void msgpackAppendArrayHeader(std::string& buf, uint16_t n) {
  buf.push_back(static_cast<char>(0xDC));
  buf.push_back(static_cast<char>(n >> 8));
  buf.push_back(static_cast<char>(n & 0xFF));
}

void msgpackAppendStringHeader(std::string& buf, uint16_t n) {
  buf.push_back(static_cast<char>(0xDA));
  buf.push_back(static_cast<char>(n >> 8));
  buf.push_back(static_cast<char>(n & 0xFF));
}

void msgpackAppendString(std::string& buf, std::string_view s) {
  msgpackAppendStringHeader(buf, static_cast<uint16_t>(s.size()));
  buf.append(s);
}

std::string metricEntity::FullName() const {
  if (prefix.empty()) return name;
  std::string s;
  s.reserve(prefix.size() + 1 + name.size());
  s.append(prefix).push_back('.');
  s.append(name);
  return s;
}

size_t metricEntity::MarshalSize() const {
  size_t full = prefix.empty() ? name.size() : prefix.size() + 1 + name.size();
  size_t tags = tagEntry ? tagEntry->tb.size() : 0;
  return 3 + (3 + kEmit.size()) + (3 + String(mt).size()) + (3 + full) + (3 + floatStrSize(v)) + (3 + tags) +
         (3 + (ts > 0 ? int64StrSize(ts) : 0));
}

namespace {

inline char* putHeader(char* p, unsigned char kind, size_t n) {
  p[0] = static_cast<char>(kind);
  p[1] = static_cast<char>((n >> 8) & 0xFF);
  p[2] = static_cast<char>(n & 0xFF);
  return p + 3;
}

inline char* putBytes(char* p, std::string_view s) {
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// Writes `n` digits of v, right to left.
inline char* putDigits(char* p, uint64_t v, size_t n) {
  for (size_t i = n; i > 0; i--) {
    p[i - 1] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + n;
}

char* putFloat(char* p, const FloatParts& f) {
  if (f.zeroText) {
    *p = '0';
    return p + 1;
  }
  if (f.neg) *p++ = '-';
  p = putDigits(p, f.ip, digits(f.ip));
  if (f.width == 0) return p;
  *p++ = '.';
  return putDigits(p, static_cast<uint64_t>(f.frac), static_cast<size_t>(f.width));
}

}  // namespace

// Sizes are known exactly, so the record is written in one pass into space
// reserved up front.
void metricEntity::AppendTo(std::string& buf) const {
  const std::string_view kind = String(mt);
  const std::string_view tags = tagEntry ? std::string_view(tagEntry->tb) : std::string_view();
  const size_t full = prefix.empty() ? name.size() : prefix.size() + 1 + name.size();
  const FloatParts fp = splitFloat(v);
  const size_t valueLen = fp.zeroText ? 1 : (fp.neg ? 1 : 0) + digits(fp.ip) + (fp.width ? 1 + static_cast<size_t>(fp.width) : 0);
  const size_t tsLen = ts > 0 ? int64StrSize(ts) : 0;
  const size_t total = 3 + (3 + kEmit.size()) + (3 + kind.size()) + (3 + full) + (3 + valueLen) + (3 + tags.size()) + (3 + tsLen);
  const size_t at = buf.size();
  buf.resize(at + total);
  char* p = buf.data() + at;
  p = putHeader(p, 0xDC, 6);
  p = putBytes(putHeader(p, 0xDA, kEmit.size()), kEmit);
  p = putBytes(putHeader(p, 0xDA, kind.size()), kind);
  p = putHeader(p, 0xDA, full);
  if (!prefix.empty()) {
    p = putBytes(p, prefix);
    *p++ = '.';
  }
  p = putBytes(p, name);
  p = putFloat(putHeader(p, 0xDA, valueLen), fp);
  p = putBytes(putHeader(p, 0xDA, tags.size()), tags);
  p = putHeader(p, 0xDA, tsLen);
  if (tsLen) putDigits(p, static_cast<uint64_t>(ts), tsLen);
}

void metricEntity::MarshalTo(std::span<char> buf) const {
  if (buf.size() != MarshalSize()) {
    std::fputs("buf size err\n", stderr);
    std::abort();
  }
  std::string tmp;
  tmp.reserve(buf.size());
  AppendTo(tmp);
  std::memcpy(buf.data(), tmp.data(), tmp.size());
}

}  // namespace metrics
