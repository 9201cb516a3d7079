#include "lib/platform/duration.h"

#include <cstdint>

#include "lib/platform/quote.h"

namespace convoy {
namespace {

constexpr uint64_t kNs = 1;
constexpr uint64_t kUs = 1000 * kNs;
constexpr uint64_t kMs = 1000 * kUs;
constexpr uint64_t kSec = 1000 * kMs;
constexpr uint64_t kMin = 60 * kSec;
constexpr uint64_t kHour = 60 * kMin;
constexpr uint64_t kLimit = uint64_t{1} << 63;

// Writes the fraction of v/10^prec (trailing zeros dropped) before `w`;
// returns the new start and v/10^prec.
char* fmtFrac(char* w, uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) *--w = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) *--w = '.';
  return w;
}

char* fmtInt(char* w, uint64_t v) {
  if (v == 0) {
    *--w = '0';
    return w;
  }
  while (v > 0) {
    *--w = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

Error invalid(std::string_view orig) { return Error::New("time: invalid duration " + QuoteHexBytes(orig)); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Leading decimal integer; false on overflow.
bool leadingInt(std::string_view& s, uint64_t& x) {
  x = 0;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (x > kLimit / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kLimit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Leading fraction digits; digits past what fits are ignored.
void leadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  x = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (overflow) continue;
    if (x > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

bool unitOf(std::string_view u, uint64_t& unit) {
  if (u == "ns") unit = kNs;
  else if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") unit = kUs;
  else if (u == "ms") unit = kMs;
  else if (u == "s") unit = kSec;
  else if (u == "m") unit = kMin;
  else if (u == "h") unit = kHour;
  else return false;
  return true;
}

}  // namespace

void AppendDuration(std::string& out, Duration d) {
  char buf[32];
  char* end = buf + sizeof(buf);
  char* w = end;
  int64_t n = d.count();
  uint64_t u = static_cast<uint64_t>(n);
  bool neg = n < 0;
  if (neg) u = -u;
  if (u < kSec) {
    // Below a second the unit shrinks, as in "1.2ms".
    int prec = 0;
    *--w = 's';
    if (u == 0) {
      out += "0s";
      return;
    } else if (u < kUs) {
      prec = 0;
      *--w = 'n';
    } else if (u < kMs) {
      prec = 3;
      *--w = '\xB5';
      *--w = '\xC2';
    } else {
      prec = 6;
      *--w = 'm';
    }
    w = fmtFrac(w, u, prec);
    w = fmtInt(w, u);
  } else {
    *--w = 's';
    w = fmtFrac(w, u, 9);
    w = fmtInt(w, u % 60);
    u /= 60;
    if (u > 0) {
      *--w = 'm';
      w = fmtInt(w, u % 60);
      u /= 60;
      if (u > 0) {
        *--w = 'h';
        w = fmtInt(w, u);
      }
    }
  }
  if (neg) *--w = '-';
  out.append(w, end);
}

std::string FormatDuration(Duration d) {
  std::string out;
  AppendDuration(out, d);
  return out;
}

Result<Duration> ParseDuration(std::string_view text) {
  std::string_view orig = text;
  std::string_view s = text;
  uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return Unexpected(invalid(orig));
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return Unexpected(invalid(orig));
    size_t before = s.size();
    uint64_t v = 0;
    if (!leadingInt(s, v)) return Unexpected(invalid(orig));
    bool pre = before != s.size();
    bool post = false;
    uint64_t f = 0;
    double scale = 1;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t at = s.size();
      leadingFraction(s, f, scale);
      post = at != s.size();
    }
    if (!pre && !post) return Unexpected(invalid(orig));
    size_t i = 0;
    while (i < s.size() && !(s[i] == '.' || isDigit(s[i]))) ++i;
    if (i == 0) return Unexpected(Error::New("time: missing unit in duration " + QuoteHexBytes(orig)));
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = 0;
    if (!unitOf(u, unit)) {
      return Unexpected(
          Error::New("time: unknown unit " + QuoteHexBytes(u) + " in duration " + QuoteHexBytes(orig)));
    }
    if (v > kLimit / unit) return Unexpected(invalid(orig));
    v *= unit;
    if (f > 0) {
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return Unexpected(invalid(orig));
    }
    // Checked before adding: two terms near the limit would wrap the sum.
    if (v > kLimit - d) return Unexpected(invalid(orig));
    d += v;
  }
  if (neg) return Duration(static_cast<int64_t>(-d));
  if (d > kLimit - 1) return Unexpected(invalid(orig));
  return Duration(static_cast<int64_t>(d));
}

}  // namespace convoy
